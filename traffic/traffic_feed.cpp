/*
 * Moves events from any thread to the feed's owner. Push appends under the lock, or only counts
 * the event once kMaxPending are waiting. The first push after a delivery arms a timer on the
 * owner's thread. Deliver then disarms the feed and emits Ready. Take swaps the whole batch out
 * and adds one Lost event for whatever was counted.
 */
#include "traffic/traffic_feed.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

CTrafficFeed::CTrafficFeed(QObject* parent) : QObject(parent) {}

void CTrafficFeed::Push(const TTrafficEvent& event) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (int(m_pending.size()) >= kMaxPending)
            ++m_lost;
        else
            m_pending.push_back(event);
        if (m_armed) return;
        m_armed = true;
    }
    // The first event of a batch arms one delivery on the owner's thread; a queued call whose
    // feed is gone is dropped by Qt.
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(kFlushMs, this, &CTrafficFeed::Deliver); },
        Qt::QueuedConnection);
}

void CTrafficFeed::Deliver() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Disarming before Ready means a push made while a slot runs or takes arms the next
        // delivery, so no event is left without one coming.
        m_armed = false;
    }
    emit Ready();
}

std::vector<TTrafficEvent> CTrafficFeed::Take() {
    std::vector<TTrafficEvent> out;
    uint64_t lost = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        out.swap(m_pending);
        lost = m_lost;
        m_lost = 0;
    }
    if (lost > 0) {
        TTrafficEvent e;
        e.kind = TTrafficEvent::Kind::Lost;
        e.lost = unsigned(lost);
        e.timeUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        out.push_back(std::move(e));
    }
    return out;
}
