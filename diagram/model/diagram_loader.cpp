#include "diagram/model/diagram_loader.h"

#include <algorithm>

#include "device/gbk_text.h"
#include "diagram/model/diagram_items.h"
#include "geometry/slot_info.h"
#include "kvsh_vocab.h"
#include "model/batch_reader.h"
#include "model/device_model.h"

namespace kg = kvs::geometry;

namespace {
const QString kArea = QStringLiteral(KVS_ATTR_AREA);
const QString kComment = QStringLiteral(KVS_ATTR_COMMENT);
const QString kLinkType = QStringLiteral(KVS_LINK_TYPE);

// Whether the operation under way on the device got no answer already.
bool Silent(CDeviceModel& device) {
    const CDeviceOperation* op = device.Device().Operation();
    return op && op->Silent();
}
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

void ReadBoxes(CDeviceModel& device, CBatchReader& reader, const QStringList& instances,
               CDiagramItems& items) {
    QStringList names, wanted;
    for (const QString& name : instances) {
        // Link components keep a route, never a rectangle: asking for it would only cost bytes.
        if (TypeOfInstance(name) == kLinkType) continue;
        if (!NameFits(name)) {
            RefuseLongName(device, name);
            continue;
        }
        names << name;
        wanted << BatchName(name, kArea) << BatchName(name, kComment);
    }
    const std::vector<std::optional<QString>> values = reader.Read(wanted);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (Silent(device)) return;
        const std::optional<QString>& area = values[size_t(2 * i)];
        if (!area) continue;
        CComponentTrace placed(names[i], TRect{});
        if (!placed.LoadGeometry(*area)) continue;
        auto box = std::make_unique<CComponentTrace>(names[i], placed.OuterRect());
        const DeviceResult<QByteArray> reply = device.ReadSlots(names[i]);
        // A box whose slots went unanswered would be drawn without them: it is left out.
        if (reply.NoAnswer()) return;
        if (ApplySlotInfo(device, *box, reply.Ok() ? &reply.value : nullptr))
            box->SetComment(values[size_t(2 * i + 1)].value_or(QString()));
        items.Add(std::move(box));
    }
}

bool LinkFlagged(const T_COMPONENT_INFO* from, const T_COMPONENT_INFO* to) {
    return from && to && from->flag && to->flag;
}

void ReadLinks(CDeviceModel& device, CBatchReader& reader, const QStringList& links,
               CDiagramItems& items) {
    const QString send = QStringLiteral(KVS_ATTR_LINK_SEND);
    const QString receive = QStringLiteral(KVS_ATTR_LINK_RECEIVE);
    QStringList names, wanted;
    for (const QString& name : links) {
        if (!NameFits(name)) continue;
        names << name;
        wanted << BatchName(name, kArea) << BatchName(name, send) << BatchName(name, receive);
    }
    const std::vector<std::optional<QString>> values = reader.Read(wanted);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const std::optional<QString>& route = values[size_t(3 * i)];
        if (!route) continue;
        auto link = std::make_unique<CConnectTrace>(names[i], false);
        if (!link->LoadGeometry(*route)) continue;
        auto slot = [&](qsizetype at) {
            const QString slotName = values[size_t(at)].value_or(QString());
            if (!slotName.isEmpty() && !items.Part(slotName))
                device.Device().Log(LogLevel::Normal,
                                    QStringLiteral("不能找到槽位:%1").arg(slotName));
            return slotName;
        };
        const QString from = slot(3 * i + 1);
        const QString to = slot(3 * i + 2);
        link->SetSlots(from, to);
        link->SetFlagged(LinkFlagged(items.Part(from), items.Part(to)));
        items.Add(std::move(link));
    }
}
