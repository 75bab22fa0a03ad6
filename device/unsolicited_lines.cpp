#include "device/unsolicited_lines.h"

#include "device/gbk_text.h"
#include "kvsh_unsolicited.h"
#include "kvsh_user.h"

namespace {
QString SpanText(const KVS_TEXT_SPAN& span) { return FromGbk(span.text, qsizetype(span.length)); }

// A monitor event's line: the prefix, the attribute's full name, the separator, the value.
const QString kEventPrefix = QStringLiteral("收到监控事件--属性名:");
const QString kEventValue = QStringLiteral(",当前值:");
}  // namespace

std::vector<std::pair<int, QString>> UnsolicitedLines(const QByteArray& message) {
    const auto* msg = reinterpret_cast<const unsigned char*>(message.constData());
    const int length = int(message.size());
    std::vector<std::pair<int, QString>> lines;
    switch (KVS_UnsolicitedCode(msg, length)) {
        case KVS_UNSOLICITED_MONITOR_EVENT: {
            KVS_MONITOR_EVENT e;
            KVS_DecodeMonitorEvent(msg, length, &e);
            lines.emplace_back(KVS_LEVEL_NORMAL,
                               kEventPrefix + SpanText(e.name) + kEventValue + SpanText(e.value));
            break;
        }
        case KVS_UNSOLICITED_INFO_LINES: {
            KVS_INFO_ITER it;
            KVS_INFO_LINE line;
            KVS_InfoLinesBegin(&it, msg, length);
            while (KVS_InfoLinesNext(&it, &line))
                lines.emplace_back(line.level,
                                   QStringLiteral("KVS固件信息:  %1").arg(SpanText(line.text)));
            break;
        }
        case -1:
            break;  // shorter than a message head: nothing to show
        default:
            lines.emplace_back(KVS_LEVEL_NORMAL, QStringLiteral("收到不能识别的KVS消息类型"));
            break;
    }
    return lines;
}

std::optional<TMonitorEvent> MonitorEvent(const QByteArray& message) {
    const auto* msg = reinterpret_cast<const unsigned char*>(message.constData());
    KVS_MONITOR_EVENT e;
    if (!KVS_DecodeMonitorEvent(msg, int(message.size()), &e) || !e.has_value) return std::nullopt;
    const QString name = SpanText(e.name);
    // Component names hold no '.' (nor ':'); a slot is named after its ':'.
    qsizetype cut = 0;
    while (cut < name.size() && name[cut] != u'.' && name[cut] != u':') ++cut;
    if (cut <= 0 || cut + 1 >= name.size()) return std::nullopt;
    return TMonitorEvent{name.left(cut), name.mid(cut + 1), SpanText(e.value)};
}

QString MonitorEventComponent(const QString& line) {
    if (!line.startsWith(kEventPrefix)) return QString();
    const qsizetype end = line.indexOf(kEventValue, kEventPrefix.size());
    if (end < 0) return QString();
    const QStringView name = QStringView(line).mid(kEventPrefix.size(), end - kEventPrefix.size());
    qsizetype cut = name.lastIndexOf(QLatin1Char(':'));
    if (cut < 0) cut = name.lastIndexOf(QLatin1Char('.'));
    return cut < 0 ? QString() : name.left(cut).toString();
}
