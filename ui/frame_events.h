// The program's own posted events: a log line for the output pane, a type dropped from the
// component tree, and the diagram view's requests to the frame (until the view makes them
// through CFrameNotifier). Every event carries copies of its texts, so a sender's buffer never
// has to outlive the posting.
#pragma once

#include <QEvent>
#include <QPoint>
#include <QString>

namespace KvsEvent {
// Log line for the output pane.
inline constexpr QEvent::Type InfoMessage = QEvent::Type(QEvent::User + 100);
// A pane's request to the main frame (CFrameNotifier::Deliver turns it into its signal).
inline constexpr QEvent::Type FrameNotify = QEvent::Type(QEvent::User + 200);
// A component type dropped from the component tree onto a window.
inline constexpr QEvent::Type ComponentDrop = QEvent::Type(QEvent::User + 300);
}  // namespace KvsEvent

// The requests a CFrameNotifyEvent carries.
enum FrameNotifyCode {
    NOTIFY_REFRESH_TREE = 1,
    NOTIFY_SELECT = 4,
    NOTIFY_COMPONENT_CHANGED = 5,
    NOTIFY_COMMENT_CHANGED = 6,
    NOTIFY_DELETE_COMPONENT = 7,
};

// One log line, copied out of the library's ring when it was posted.
class CInfoMessageEvent : public QEvent {
  public:
    CInfoMessageEvent(unsigned level, QString time, QString text)
        : QEvent(KvsEvent::InfoMessage),
          level(level),
          time(std::move(time)),
          text(std::move(text)) {}
    const unsigned level;
    const QString time;
    const QString text;
};

// A request and its name; a null name (QString()) stands for "no text".
class CFrameNotifyEvent : public QEvent {
  public:
    CFrameNotifyEvent(int code, QString name)
        : QEvent(KvsEvent::FrameNotify), code(code), name(std::move(name)) {}
    const int code;
    const QString name;
};

// A dropped type: the dragged type and the drop point in the receiver's own coordinates.
class CComponentDropEvent : public QEvent {
  public:
    CComponentDropEvent(QString type, QPoint point)
        : QEvent(KvsEvent::ComponentDrop), type(std::move(type)), point(point) {}
    const QString type;
    const QPoint point;
};
