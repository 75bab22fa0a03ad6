// The output-pane lines of an unsolicited device message (monitor events, the controller's
// information lines, anything else), shared by the frame and the boot dialog so that both show
// the same texts as kvsh (base/unsolicited_format.h), and the value a monitor event reports. Bytes
// from the device are untrusted: the decoder bounds every text by the message's length.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// Each line with its log level; nothing for a message shorter than a message head.
std::vector<std::pair<int, QString>> UnsolicitedLines(const QByteArray& message);

// What a monitor event says: the attribute ("component.attribute", split at the first '.'
// after the component's name) now holds value.
struct TMonitorEvent {
    QString component;
    QString attribute;
    QString value;
};
// The event of a monitor-event message; nothing for any other message, for an event that
// ended before its value, or for a name that is not "component.attribute".
std::optional<TMonitorEvent> MonitorEvent(const QByteArray& message);

// The component that a monitor event's line names ("定时器-5" of the attribute
// "定时器-5.启用定时器", split as KVS_SeparateFullName splits); empty for every other line and
// for an event whose name has neither ":" nor ".".
QString MonitorEventComponent(const QString& line);
