// The program's own posted event: a type dropped from the component tree. It carries a copy of
// its text, so a sender's buffer never has to outlive the posting.
#pragma once

#include <QEvent>
#include <QPoint>
#include <QString>

namespace KvsEvent {
// A component type dropped from the component tree onto a window.
inline constexpr QEvent::Type ComponentDrop = QEvent::Type(QEvent::User + 300);
}  // namespace KvsEvent

// A dropped type: the dragged type and the drop point in the receiver's own coordinates.
class CComponentDropEvent : public QEvent {
  public:
    CComponentDropEvent(QString type, QPoint point)
        : QEvent(KvsEvent::ComponentDrop), type(std::move(type)), point(point) {}
    const QString type;
    const QPoint point;
};
