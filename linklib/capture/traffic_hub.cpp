#include "traffic_hub.h"

#include <algorithm>
#include <cstdlib>

namespace kvs::capture {

namespace {
void StopAtExit() { CTrafficHub::Get().StopEnvironmentCapture(); }
}  // namespace

CTrafficHub& CTrafficHub::Get() {
    static CTrafficHub* hub = new CTrafficHub;  // never destroyed (see the header)
    return *hub;
}

uint16_t CTrafficHub::NewConnection() {
    std::call_once(m_environmentOnce, [this] { StartEnvironmentCapture(); });
    uint16_t n = static_cast<uint16_t>(m_connections.fetch_add(1) + 1);
    return n ? n : static_cast<uint16_t>(m_connections.fetch_add(1) + 1);  // 0 means "all"
}

void CTrafficHub::StartEnvironmentCapture() {
    const char* path = std::getenv("KVSH_CAPTURE");
    if (!path || !*path) return;
    // An unopenable file is logged here, once per process.
    std::unique_ptr<CCaptureFile> file = CCaptureFile::Open(path);
    if (!file) return;
    Add(file.get(), 0);
    {
        std::lock_guard<std::mutex> lock(m_ownersMutex);
        m_environment = std::move(file);
    }
    std::atexit(StopAtExit);
}

void CTrafficHub::StopEnvironmentCapture() {
    std::unique_ptr<CCaptureFile> file;
    {
        std::lock_guard<std::mutex> lock(m_ownersMutex);
        file = std::move(m_environment);
    }
    if (!file) return;
    Remove(file.get());
    file.reset();  // writes what is queued and closes the file
}

void CTrafficHub::Add(CTrafficSink* sink, uint16_t connection) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_sinks.push_back({sink, connection});
    m_sinkCount.store(static_cast<int>(m_sinks.size()), std::memory_order_relaxed);
}

void CTrafficHub::Remove(CTrafficSink* sink) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                 [sink](const Entry& e) { return e.sink == sink; }),
                  m_sinks.end());
    m_sinkCount.store(static_cast<int>(m_sinks.size()), std::memory_order_relaxed);
}

void CTrafficHub::Publish(const RecordHead& head, const uint8_t* data, std::string_view operation,
                          std::string_view reason) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (const Entry& e : m_sinks) {
        if (e.connection && e.connection != head.connection) continue;
        if (head.kind == RecordKind::kEnd && !e.sink->WantsEnds()) continue;
        e.sink->Push(head, data, operation, reason);
    }
}

bool CTrafficHub::SetObserver(KVS_TRAFFIC_CALLBACK callback, void* user) {
    if (!callback) return false;
    auto observer = std::make_unique<CTrafficObserver>(callback, user);
    observer->Start();
    std::lock_guard<std::mutex> lock(m_ownersMutex);
    if (m_observer) {
        Remove(m_observer.get());
        m_observer.reset();
    }
    Add(observer.get(), 0);
    m_observer = std::move(observer);
    return true;
}

void CTrafficHub::ClearObserver() {
    std::unique_ptr<CTrafficObserver> observer;
    {
        std::lock_guard<std::mutex> lock(m_ownersMutex);
        observer = std::move(m_observer);
    }
    if (!observer) return;
    Remove(observer.get());
    observer.reset();  // delivers what is queued, then ends the thread
}

}  // namespace kvs::capture
