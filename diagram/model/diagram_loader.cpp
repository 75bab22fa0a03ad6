#include "diagram/model/diagram_loader.h"

#include <algorithm>

#include "device/gbk_text.h"
#include "diagram/model/diagram_items.h"
#include "geometry/slot_info.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"

namespace kg = kvs::geometry;

namespace {
const QString kArea = QStringLiteral(KVS_ATTR_AREA);
}  // namespace

bool NameFits(const QString& name) {
    if (name.isEmpty()) return false;
    // A character takes at most two GBK bytes (one for those it lacks, written as "?").
    if (size_t(name.size()) * 2 <= kg::kMaxNameBytes) return true;
    return size_t(ToGbk(name).size()) <= kg::kMaxNameBytes;
}

bool RefuseLongName(CDeviceModel& device, const QString& name) {
    if (!name.isEmpty())
        device.Device().Log(LogLevel::Error,
                            QStringLiteral("组件名称过长，不能显示: %1").arg(name));
    return false;
}

long long DecimalValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min(v * 10 + (text[i].unicode() - '0'), 1LL << 40);
    return negative ? -v : v;
}

QString RectTextOf(const TPoints& c) {
    return QString::fromStdString(kg::FormatRectText(TRect{c[0].x, c[0].y, c[2].x, c[2].y}));
}

QString PolylineTextOf(const TPoints& points, int count) {
    count = std::clamp(count, 0, kMaxTracePoints);
    return QString::fromStdString(
        kg::FormatPolylineText(std::span<const TPoint>(points.data(), size_t(count))));
}

bool ApplySlotInfo(CDeviceModel& device, CComponentTrace& box, const QByteArray* reply) {
    kg::SlotInfo info;
    const QByteArray component = ToGbk(box.Name());
    if (!reply || !kg::ReadSlotInfo(
                      reinterpret_cast<const uint8_t*>(reply->constData()), size_t(reply->size()),
                      std::string_view(component.constData(), size_t(component.size())), &info)) {
        device.Device().Log(LogLevel::Error,
                            QStringLiteral("获取组件（%1）槽位出错").arg(box.Name()));
        box.SetSlots(kg::SlotInfo{});
        return false;
    }
    box.SetSlots(info);
    return true;
}

std::unique_ptr<CComponentTrace> ReadBox(CDeviceModel& device, const QString& name,
                                         const TRect& outer) {
    auto box = std::make_unique<CComponentTrace>(name, outer);
    const DeviceResult<QByteArray> reply = device.ReadSlots(name);
    if (!ApplySlotInfo(device, *box, reply.Ok() ? &reply.value : nullptr)) return box;
    const DeviceResult<QString> comment = device.ReadValue(name, QStringLiteral(KVS_ATTR_COMMENT));
    box->SetComment(comment.Ok() ? comment.value : QString());
    return box;
}

std::unique_ptr<CComponentTrace> ReadPlacedBox(CDeviceModel& device, const QString& name) {
    if (!NameFits(name)) {
        RefuseLongName(device, name);
        return nullptr;
    }
    const DeviceResult<QString> text = device.ReadValue(name, kArea);
    if (!text.Ok()) return nullptr;
    CComponentTrace placed(name, TRect{});
    if (!placed.LoadGeometry(text.value)) return nullptr;
    return ReadBox(device, name, placed.OuterRect());
}

bool LinkFlagged(const T_COMPONENT_INFO* from, const T_COMPONENT_INFO* to) {
    return from && to && from->flag && to->flag;
}

std::unique_ptr<CConnectTrace> ReadLink(CDeviceModel& device, const CDiagramItems& items,
                                        const QString& name) {
    const DeviceResult<QString> route = device.ReadValue(name, kArea);
    if (!route.Ok()) return nullptr;
    auto link = std::make_unique<CConnectTrace>(name, false);
    if (!link->LoadGeometry(route.value)) return nullptr;
    auto slot = [&](const char* attribute) {
        const DeviceResult<QString> named = device.ReadValue(name, QString::fromUtf8(attribute));
        const QString slotName = named.Ok() ? named.value : QString();
        if (!slotName.isEmpty() && !items.Part(slotName))
            device.Device().Log(LogLevel::Normal, QStringLiteral("不能找到槽位:%1").arg(slotName));
        return slotName;
    };
    const QString from = slot(KVS_ATTR_LINK_SEND);
    const QString to = slot(KVS_ATTR_LINK_RECEIVE);
    link->SetSlots(from, to);
    link->SetFlagged(LinkFlagged(items.Part(from), items.Part(to)));
    return link;
}
