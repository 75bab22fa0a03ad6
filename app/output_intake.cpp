/*
 * Collects lines from any thread under one mutex and hands them to the pane in batches. Push
 * stamps and queues each line, drops the oldest at the limit, and wakes the pane only for the
 * first line since the last Take. Take swaps the whole queue out and rearms the wake. FlushDelay
 * is the separate timing rule the pane applies after a wake.
 */
#include "app/output_intake.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "device/unsolicited_lines.h"

COutputIntake::COutputIntake(std::function<void()> wake, size_t limit)
    : m_wake(std::move(wake)), m_limit(std::max<size_t>(1, limit)) {}

void COutputIntake::Push(unsigned level, const QString& time, const QString& text) {
    // The component is derived before the lock is taken, so that text work never holds up other
    // pushing threads.
    OutputLine line{0, level, time, text, MonitorEventComponent(text)};
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Stamping inside the lock keeps the arrival numbers in the same order as the queue.
        line.seq = m_nextSeq++;
        if (m_queue.size() >= m_limit) {
            m_queue.pop_front();
            ++m_dropped;
        }
        m_queue.push_back(std::move(line));
        wake = !std::exchange(m_woken, true);
    }
    if (wake && m_wake) m_wake();
}

COutputIntake::Batch COutputIntake::Take() {
    std::deque<OutputLine> queue;
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        queue.swap(m_queue);
        batch.dropped = std::exchange(m_dropped, 0);
        m_woken = false;
    }
    // Moved out of the lock, so the pushing thread never waits for the copy.
    batch.lines.assign(std::make_move_iterator(queue.begin()),
                       std::make_move_iterator(queue.end()));
    return batch;
}

int COutputIntake::FlushDelay(qint64 sinceLastMs, int intervalMs) {
    if (sinceLastMs < 0) return intervalMs;  // a clock that went back: wait one interval
    // With an interval of 40, a batch woken 15 ms after the last take waits 25 ms, and one woken
    // 100 ms after waits 0.
    return int(std::max<qint64>(0, intervalMs - sinceLastMs));
}
