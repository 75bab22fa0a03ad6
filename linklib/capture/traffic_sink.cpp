#include "traffic_sink.h"

#include <chrono>

#include "sink_thread_os.h"

namespace kvs::capture {

CTrafficSink::CTrafficSink(size_t capacity) : m_queue(capacity) {}

CTrafficSink::~CTrafficSink() = default;

void CTrafficSink::Push(const TrafficEvent& event) {
    if (Failed()) return;
    CRecordQueue::Reservation r;
    if (!m_queue.Reserve(EncodedSize(event), &r)) return;
    Encode(event, r.body);
    m_queue.Commit(r);
    // The sink's thread wakes by itself every few milliseconds; a producer wakes it only when
    // the queue fills up, so that a frame costs no system call.
    if (r.over_half) Kick();
}

void CTrafficSink::Kick() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kick = true;
    }
    m_wake.notify_one();
}

void CTrafficSink::Start() {
    m_thread = std::thread([this] { Run(); });
}

void CTrafficSink::Stop() {
    if (!m_thread.joinable()) return;
    if (ThreadEndedBySystem(m_thread)) {
        // The process is ending and its threads are gone (a capture stopped at exit on
        // Windows): what the thread left queued is consumed here, and it is not waited for.
        m_thread.detach();
        Drain();
        Finished();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CTrafficSink::Sync() {
    const uint64_t end = m_queue.Reserved();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_kick = true;
    m_wake.notify_one();
    m_synced.wait(lock, [&] { return m_consumed >= end || m_stop; });
}

void CTrafficSink::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, std::chrono::milliseconds(kWakeMs),
                        [this] { return m_kick || m_stop; });
        m_kick = false;
        const bool stop = m_stop;
        lock.unlock();
        Drain();
        lock.lock();
        m_synced.notify_all();
        if (stop) break;
    }
    lock.unlock();
    Finished();
}

void CTrafficSink::Drain() {
    const uint64_t end = m_queue.Reserved();
    uint64_t offset = m_queue.Begin();
    const bool any = offset != end;
    CRecordQueue::Entry record;
    while (offset != end) {
        bool is_record = false;
        uint64_t next;
        // A record still being written ends this batch; the next one starts with it.
        if (!m_queue.Read(offset, &next, &record, &is_record)) break;
        offset = next;
        if (!is_record || Failed()) continue;
        if (record.lost_before) Lost(record.lost_before);
        Consume(record.body, record.body_n);
    }
    m_queue.Release(offset);
    // Losses after the last queued record belong here, before anything queued later.
    const uint32_t lost = m_queue.TakeLost();
    if (lost && !Failed()) Lost(lost);
    if ((any || lost) && !Failed()) Drained();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_consumed = offset;
}

}  // namespace kvs::capture
