// COutputIntake: where logged lines wait for the output pane. Any thread pushes a line; the
// first line after the pane's last Take calls the wake function once, so a flood of lines
// costs the user-interface thread one queued call per batch instead of one event per line.
// The pane then takes the whole batch at once, no sooner than the coalescing rule allows.
// While the pane's thread is held up (a long request, a stalled paint) the queue keeps at most
// its limit of the newest lines and counts the older ones it let go, so memory stays bounded
// there too and the pane can still say how many lines it dropped.
//
// Threads: Push from any thread (the wake function runs on the pushing thread, without the
// lock held); Take from the pane's thread. One mutex guards the queue; lines keep the order in
// which their Push took it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "app/output_line.h"

class COutputIntake {
  public:
    // limit: the most lines the queue holds (at least 1).
    COutputIntake(std::function<void()> wake, size_t limit);

    // Queues a line and stamps it with the next arrival number; beyond the limit the oldest
    // queued line goes.
    void Push(unsigned level, const QString& time, const QString& text);
    // Every line queued so far, in order, and how many lines the queue let go before them
    // since the last Take; the next Push wakes the pane again.
    struct Batch {
        std::vector<OutputLine> lines;
        quint64 dropped = 0;
    };
    Batch Take();

    // The coalescing rule: how long the pane waits before taking a batch that has just woken
    // it, when it took the previous one sinceLastMs ago. A line after a quiet spell shows at
    // once; under a flood the pane takes (and repaints) at most once every intervalMs.
    static int FlushDelay(qint64 sinceLastMs, int intervalMs);

  private:
    std::function<void()> m_wake;
    std::mutex m_lock;
    size_t m_limit;
    std::deque<OutputLine> m_queue;
    quint64 m_dropped = 0;  // let go since the last Take
    quint64 m_nextSeq = 1;
    bool m_woken = false;  // a wake is on its way and no Take has answered it yet
};
