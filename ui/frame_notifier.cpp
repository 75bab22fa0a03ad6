/*
 * Each request method posts, through Queue, a lambda that emits the matching signal, so observers
 * run from the event loop after the caller has returned.
 */
#include "ui/frame_notifier.h"

CFrameNotifier::CFrameNotifier(QObject* parent) : QObject(parent) {}

template <class F>
void CFrameNotifier::Queue(F emitter) {
    // Queued to this object: pending requests die with it, and the event loop keeps their order.
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

void CFrameNotifier::RequestTreeRefresh() {
    Queue([this] { emit TreeRefreshRequested(); });
}

void CFrameNotifier::RequestSelect(const QString& name) {
    // The name is captured by value, so the caller's string may change or go away before delivery.
    Queue([this, name] { emit SelectRequested(name); });
}

void CFrameNotifier::ReportComponentChanged(const QString& name) {
    Queue([this, name] { emit ComponentChanged(name); });
}

void CFrameNotifier::ReportCommentChanged(const QString& name) {
    Queue([this, name] { emit CommentChanged(name); });
}

void CFrameNotifier::RequestDelete(const QString& name) {
    Queue([this, name] { emit DeleteRequested(name); });
}
