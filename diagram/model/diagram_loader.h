// Reading the diagram's items from the device, through the device model (which keeps what it
// read): a box from its component's "区域位置", slot-info reply and "用户注释"; a link from
// its link component's route and the names of its two slots. The values of many items come
// in few requests (batch reads); only the slots take one request per box. Plain functions: the
// diagram model decides where the items go.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "device/device.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"

class CBatchReader;
class CDeviceModel;
class CDiagramItems;

// Whether a name fits a 64-byte name buffer: 63 GBK bytes and the terminator. Longer names
// are not shown ("组件名称过长，不能显示: %1" in the output pane).
bool NameFits(const QString& name);
// Logs that a component's name is too long to show; false, for the caller to return.
bool RefuseLongName(CDeviceModel& device, const QString& name);

// The decimal value of a resource count: leading digits after optional spaces and a sign; a
// text without digits counts 0. Saturates instead of overflowing.
long long DecimalValue(const QString& text);

// The rectangle text of corner 0 and corner 2 of four corners, and the polyline text of count
// points.
QString RectTextOf(const TPoints& corners);
QString PolylineTextOf(const TPoints& points, int count);

// What a failed request met, for the output pane: "被下位机拒绝", "下位机无应答",
// "下位机的回应无法读取", "未能发送" ("" when it was done).
QString OutcomeText(const DeviceStatus& status);

// Gives the box the slots of a slot-info reply (null: none read). An unusable reply writes
// "获取组件（name）槽位出错" and leaves the box without slots; false then.
// cut: set to whether the reply's records stopped short of its count (the box then has only
// the slots before the cut).
bool ApplySlotInfo(CDeviceModel& device, CComponentTrace& box, const QByteArray* reply,
                   bool* cut = nullptr);

// The box of component name at outer, with its slots and comment read from the device (a box
// whose slots cannot be read has no comment either).
std::unique_ptr<CComponentTrace> ReadBox(CDeviceModel& device, const QString& name,
                                         const TRect& outer);

// An item a load left out although the device holds it, and why ("槽位: 下位机的回应无法读取");
// why is empty when the device had stopped answering (the silence is reported once, by the
// operation).
struct TSkippedItem {
    QString name;
    QString why;
};

// The boxes of the components named in instances, in that order, added to items: link
// components are left out, and names that do not fit are refused with their message. The
// rectangles ("区域位置") and comments come in batch reads, the slots one request per box. A box
// is placed where its rectangle text puts it (none without one). A box is drawn whole or not at
// all: one whose rectangle, slots or comment got no answer or a reply that cannot be read is
// added to skipped instead; a refusal is the device's answer (no rectangle: no box; no slots:
// a box without slots, and without comment). Once a request goes unanswered, the boxes not yet
// read are skipped without another request.
void ReadBoxes(CDeviceModel& device, CBatchReader& reader, const QStringList& instances,
               CDiagramItems& items, std::vector<TSkippedItem>* skipped = nullptr);
// The links named in links, in that order, added to items: each link's route and the names of
// its two slots in batch reads. A link without a route is left out; one whose route or slot
// names got no answer or an unreadable reply is added to skipped, and so is one at a box
// already in skipped ("<box> 未显示"). A slot name that no box of
// items has is kept, and written to the output pane ("不能找到槽位:%1"): such a link is shown,
// never flagged, and follows no box.
void ReadLinks(CDeviceModel& device, CBatchReader& reader, const QStringList& links,
               CDiagramItems& items, std::vector<TSkippedItem>* skipped = nullptr);
// Whether a link from part from to part to is flagged: both carry the flag.
bool LinkFlagged(const T_COMPONENT_INFO* from, const T_COMPONENT_INFO* to);
