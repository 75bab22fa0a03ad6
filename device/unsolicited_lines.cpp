#include "device/unsolicited_lines.h"

#include "base/unsolicited_format.h"
#include "kvsh_unsolicited.h"

namespace {
// Decoded as the lines decode it, so that the value the model learns is the one shown.
QString SpanText(const KVS_TEXT_SPAN& span) {
    return QString::fromStdString(kvs::DeviceText(span.text, span.length));
}

// A monitor event's line: the prefix, the attribute's full name, the separator, the value.
const QString kEventPrefix = QStringLiteral("收到监控事件--属性名:");
const QString kEventValue = QStringLiteral(",当前值:");
}  // namespace

std::vector<std::pair<int, QString>> UnsolicitedLines(const QByteArray& message) {
    std::vector<std::pair<int, QString>> lines;
    for (const kvs::UnsolicitedLine& l : kvs::FormatUnsolicited(
             reinterpret_cast<const unsigned char*>(message.constData()), int(message.size())))
        lines.emplace_back(l.level, QString::fromStdString(l.text));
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
