// CTrafficFeed: carries traffic events from the library's observer thread to the thread that
// owns the feed (the window's). Push takes any thread and only copies under a lock; the owner
// hears Ready at most once per kFlushMs however many events came, and takes them in one batch,
// so a flood of events costs one table update and one repaint per interval. Events beyond
// kMaxPending (the window thread is busy) are counted and handed on as one "lost" event.
#pragma once

#include <QObject>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/device_traffic.h"

class CTrafficFeed : public QObject {
    Q_OBJECT
  public:
    static constexpr int kFlushMs = 100;
    static constexpr int kMaxPending = 50000;

    explicit CTrafficFeed(QObject* parent = nullptr);

    // Any thread.
    void Push(const TTrafficEvent& event);
    // The events that came since the last call, oldest first (with a lost count last).
    std::vector<TTrafficEvent> Take();

  signals:
    // On the owner's thread: events are waiting.
    void Ready();

  private:
    void Deliver();

    std::mutex m_lock;
    std::vector<TTrafficEvent> m_pending;
    uint64_t m_lost = 0;
    bool m_armed = false;
};
