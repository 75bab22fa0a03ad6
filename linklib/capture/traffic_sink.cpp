#include "traffic_sink.h"

#include <chrono>

namespace kvs::capture {

CTrafficSink::CTrafficSink(size_t capacity) : m_queue(capacity) {}

CTrafficSink::~CTrafficSink() = default;

void CTrafficSink::Push(const RecordHead& head, const uint8_t* data, std::string_view operation,
                        std::string_view reason) {
    if (Failed()) return;
    // The sink's thread wakes by itself every few milliseconds; a producer wakes it only when
    // the queue fills up, so that a frame costs no system call.
    if (m_queue.Push(head, data, operation, reason) == PushResult::kQueuedOverHalf) Kick();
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CTrafficSink::Sync() {
    uint64_t begin, end;
    m_queue.Peek(&begin, &end);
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
}

void CTrafficSink::Drain() {
    uint64_t offset, end;
    m_queue.Peek(&offset, &end);
    bool any = offset != end;
    RecordView record;
    while (offset != end) {
        bool is_record = false;
        offset = m_queue.Read(offset, &record, &is_record);
        if (!is_record) continue;
        if (!Failed()) {
            if (record.head.lost_before) Lost(record.head.lost_before);
            Consume(record);
        }
    }
    m_queue.Release(end);
    // Losses after the last queued record belong here, before anything queued later.
    if (uint32_t lost = m_queue.TakeLost(); lost && !Failed()) {
        Lost(lost);
        any = true;
    }
    if (any && !Failed()) Drained();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_consumed = end;
}

}  // namespace kvs::capture
