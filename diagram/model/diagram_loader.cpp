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

// Whether a read failed in a way that leaves the item unknown (as opposed to refused: the
// device says there is no such value).
bool Lost(DeviceOutcome outcome) {
    return outcome == DeviceOutcome::NoAnswer || outcome == DeviceOutcome::Malformed ||
           outcome == DeviceOutcome::NotSent;
}

// Leaves the item out, saying what failed; a silent device is reported once, by the operation.
void Skip(std::vector<TSkippedItem>* skipped, const QString& name, const QString& what,
          DeviceOutcome outcome) {
    if (!skipped) return;
    const QString why = outcome == DeviceOutcome::NoAnswer
                            ? QString()
                            : what + QStringLiteral(": ") + OutcomeText(DeviceStatus{outcome, 0});
    skipped->push_back(TSkippedItem{name, why});
}
}  // namespace

QString OutcomeText(const DeviceStatus& s) {
    switch (s.outcome) {
        case DeviceOutcome::Refused:
            return QStringLiteral("被下位机拒绝");
        case DeviceOutcome::NoAnswer:
            return QStringLiteral("下位机无应答");
        case DeviceOutcome::Malformed:
            return QStringLiteral("下位机的回应无法读取");
        case DeviceOutcome::NotSent:
            return QStringLiteral("未能发送");
        case DeviceOutcome::Done:
            break;
    }
    return QString();
}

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

bool ApplySlotInfo(CDeviceModel& device, CComponentTrace& box, const QByteArray* reply, bool* cut) {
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
    if (cut) *cut = info.malformed;
    box.SetSlots(info);
    return true;
}

std::unique_ptr<CComponentTrace> ReadBox(CDeviceModel& device, const QString& name,
                                         const TRect& outer) {
    auto box = std::make_unique<CComponentTrace>(name, outer);
    const DeviceResult<QByteArray> reply = device.ReadSlots(name);
    if (!ApplySlotInfo(device, *box, reply.Ok() ? &reply.value : nullptr)) return box;
    const DeviceResult<QString> comment = device.ReadValue(name, kComment);
    box->SetComment(comment.Ok() ? comment.value : QString());
    return box;
}

void ReadBoxes(CDeviceModel& device, CBatchReader& reader, const QStringList& instances,
               CDiagramItems& items, std::vector<TSkippedItem>* skipped) {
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
    std::vector<DeviceOutcome> met;
    const std::vector<std::optional<QString>> values = reader.Read(wanted, &met);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        // A device that stopped answering costs one wait; the rest counts as missing.
        if (Silent(device)) {
            Skip(skipped, name, QString(), DeviceOutcome::NoAnswer);
            continue;
        }
        const size_t area = size_t(2 * i), comment = size_t(2 * i + 1);
        if (!values[area]) {
            if (Lost(met[area])) Skip(skipped, name, kArea, met[area]);
            continue;
        }
        CComponentTrace placed(name, TRect{});
        if (!placed.LoadGeometry(*values[area])) continue;
        auto box = std::make_unique<CComponentTrace>(name, placed.OuterRect());
        const DeviceResult<QByteArray> reply = device.ReadSlots(name);
        if (Lost(reply.outcome)) {
            Skip(skipped, name, QStringLiteral("槽位"), reply.outcome);
            continue;
        }
        bool cut = false;
        const bool applied = ApplySlotInfo(device, *box, reply.Ok() ? &reply.value : nullptr, &cut);
        // Slots the device refuses leave the box without any, as it stands on the device; a
        // reply that cannot be read, or whose records stop short, would draw it half.
        if (reply.Ok() && (!applied || cut)) {
            Skip(skipped, name, QStringLiteral("槽位"), DeviceOutcome::Malformed);
            continue;
        }
        // A box whose slots the device refused is drawn without slots and without comment.
        if (applied) {
            if (Lost(met[comment])) {
                Skip(skipped, name, kComment, met[comment]);
                continue;
            }
            box->SetComment(values[comment].value_or(QString()));
        }
        items.Add(std::move(box));
    }
}

bool LinkFlagged(const T_COMPONENT_INFO* from, const T_COMPONENT_INFO* to) {
    return from && to && from->flag && to->flag;
}

void ReadLinks(CDeviceModel& device, CBatchReader& reader, const QStringList& links,
               CDiagramItems& items, std::vector<TSkippedItem>* skipped) {
    const QString send = QStringLiteral(KVS_ATTR_LINK_SEND);
    const QString receive = QStringLiteral(KVS_ATTR_LINK_RECEIVE);
    QStringList names, wanted;
    for (const QString& name : links) {
        if (!NameFits(name)) continue;
        names << name;
        wanted << BatchName(name, kArea) << BatchName(name, send) << BatchName(name, receive);
    }
    std::vector<DeviceOutcome> met;
    const std::vector<std::optional<QString>> values = reader.Read(wanted, &met);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const size_t route = size_t(3 * i);
        if (!values[route]) {
            if (Lost(met[route])) Skip(skipped, name, kArea, met[route]);
            continue;
        }
        // A link drawn without one of its ends would be half a link.
        const size_t ends[] = {route + 1, route + 2};
        const QString attributes[] = {send, receive};
        bool whole = true;
        for (int end = 0; end < 2 && whole; ++end) {
            if (!Lost(met[ends[end]])) continue;
            Skip(skipped, name, attributes[end], met[ends[end]]);
            whole = false;
        }
        if (!whole) continue;
        auto link = std::make_unique<CConnectTrace>(name, false);
        if (!link->LoadGeometry(*values[route])) continue;
        const QString from = values[ends[0]].value_or(QString());
        const QString to = values[ends[1]].value_or(QString());
        // A link at a box this load left out would hang in the air: it waits for the box, and
        // counts as missing with it.
        auto leftOut = [&](const QString& end) {
            const QString box = ComponentOfPart(end);
            return skipped && std::any_of(skipped->begin(), skipped->end(),
                                          [&](const TSkippedItem& s) { return s.name == box; });
        };
        const QString* away = leftOut(from) ? &from : leftOut(to) ? &to : nullptr;
        if (away) {
            skipped->push_back(
                TSkippedItem{name, QStringLiteral("%1 未显示").arg(ComponentOfPart(*away))});
            continue;
        }
        for (const QString* end : {&from, &to})
            if (!end->isEmpty() && !items.Part(*end))
                device.Device().Log(LogLevel::Normal, QStringLiteral("不能找到槽位:%1").arg(*end));
        link->SetSlots(from, to);
        link->SetFlagged(LinkFlagged(items.Part(from), items.Part(to)));
        items.Add(std::move(link));
    }
}
