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

// Gives the box the slots of a slot-info reply (null: none read). An unusable reply writes
// "获取组件（name）槽位出错" and leaves the box without slots; false then.
bool ApplySlotInfo(CDeviceModel& device, CComponentTrace& box, const QByteArray* reply);

// The box of component name at outer, with its slots and comment read from the device (a box
// whose slots cannot be read has no comment either).
std::unique_ptr<CComponentTrace> ReadBox(CDeviceModel& device, const QString& name,
                                         const TRect& outer);
// The boxes of the components named in instances, in that order, added to items: link
// components are left out, and names that do not fit are refused with their message. The
// rectangles ("区域位置") and comments come in batch reads, the slots one request per box. A box
// is placed where its rectangle text puts it (none without one); a box whose slots cannot be
// read has no comment either. A request without answer ends the reading; the boxes read whole
// so far stay.
void ReadBoxes(CDeviceModel& device, CBatchReader& reader, const QStringList& instances,
               CDiagramItems& items);
// The links named in links, in that order, added to items: each link's route and the names of
// its two slots in batch reads. A link without a readable route is left out; a slot name that
// no box of items has is kept, and written to the output pane ("不能找到槽位:%1"): such a link
// is shown, never flagged, and follows no box.
void ReadLinks(CDeviceModel& device, CBatchReader& reader, const QStringList& links,
               CDiagramItems& items);
// Whether a link from part from to part to is flagged: both carry the flag.
bool LinkFlagged(const T_COMPONENT_INFO* from, const T_COMPONENT_INFO* to);
