/*
 * Implements the busy hook as an application-wide event filter. Begin and End nest by depth, show
 * or restore the wait cursor only at the outermost level, and record that wait's start and end on
 * a monotonic clock. eventFilter checks each spontaneous, stamped input event against the recorded
 * wait through InWait, using an offset it keeps learning from the events themselves, and swallows
 * the events that fall inside.
 */
#include "ui/busy_hook.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QInputEvent>

namespace {
// Only these pointer, key, wheel, context-menu and touch types are judged; all other events pass
// untouched.
bool IsUserInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}
}  // namespace

// The clock starts before the filter is installed, so Now is valid for the first event. Without an
// application object, nothing is filtered.
CBusyCursorHook::CBusyCursorHook(QObject* parent) : QObject(parent) {
    m_clock.start();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

CBusyCursorHook::~CBusyCursorHook() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void CBusyCursorHook::Begin() {
    if (m_depth++ > 0) return;
    m_waitStart = Now();
    // The cursor is changed only in a GUI application, while depth and wait times are tracked in
    // either case.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void CBusyCursorHook::End() {
    // An End without a matching Begin is ignored, and only the outermost End records the wait's
    // end.
    if (m_depth == 0 || --m_depth > 0) return;
    m_waitEnd = Now();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

bool CBusyCursorHook::InWait(uint64_t stamp, int64_t offset, int64_t waitStart, int64_t waitEnd) {
    // m_waitEnd starts at -1 and stays below m_waitStart while a wait is open, so nothing is
    // judged inside an unfinished wait. Example: stamp 5000 with offset 4000 is 1000 on our clock,
    // which lies inside a wait from 900 to 1100.
    if (waitEnd < waitStart) return false;
    int64_t at = int64_t(stamp) - offset;  // the event's time on our clock
    return at >= waitStart && at <= waitEnd;
}

bool CBusyCursorHook::eventFilter(QObject* watched, QEvent* event) {
    if (!IsUserInput(event->type()) || !event->spontaneous())
        return QObject::eventFilter(watched, event);
    auto* input = static_cast<QInputEvent*>(event);
    uint64_t stamp = input->timestamp();
    // A zero stamp carries no time, so such events are let through.
    if (stamp == 0) return QObject::eventFilter(watched, event);
    // One event reaches several filters and widgets; it is judged once.
    if (input == m_lastJudged && stamp == m_lastStamp && event->type() == m_lastType)
        return m_lastDropped;
    m_lastJudged = input;
    m_lastStamp = stamp;
    m_lastType = event->type();
    // An event is delivered at or after its stamp, so the largest difference is the closest
    // estimate of the offset between the two clocks (late, queued events give smaller ones).
    int64_t offset = int64_t(stamp) - Now();
    bool dropped = false;
    // Events are judged only while no wait is running, using the offset learned before this event;
    // this event's own offset is applied afterwards.
    if (m_depth == 0 && m_calibrated && InWait(stamp, m_offset, m_waitStart, m_waitEnd)) {
        dropped = true;
        ++m_discarded;
    }
    if (!m_calibrated || offset > m_offset) {
        m_offset = offset;
        m_calibrated = true;
    }
    m_lastDropped = dropped;
    // Returning true stops the event from being delivered any further.
    return dropped || QObject::eventFilter(watched, event);
}
