#include "traffic_hub.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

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
    std::lock_guard<std::mutex> lock(m_mutex);
    auto sinks = std::make_unique<Sinks>(m_list ? *m_list : Sinks{});
    sinks->push_back({sink, connection});
    Install(std::move(sinks));
}

void CTrafficHub::Remove(CTrafficSink* sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto sinks = std::make_unique<Sinks>(m_list ? *m_list : Sinks{});
    sinks->erase(std::remove_if(sinks->begin(), sinks->end(),
                                [sink](const Entry& e) { return e.sink == sink; }),
                 sinks->end());
    Install(std::move(sinks));
}

void CTrafficHub::Install(std::unique_ptr<Sinks> sinks) {
    int ends = 0;
    for (const Entry& e : *sinks) ends += e.sink->WantsEnds();
    m_sinkCount.store(static_cast<int>(sinks->size()), std::memory_order_relaxed);
    m_endSinks.store(ends, std::memory_order_relaxed);
    m_current.store(sinks.get());
    // A publisher counts itself on the counter of the epoch it read and then reads the list,
    // all sequentially consistent: once a counter that it used has been seen empty after the
    // switch, it reads the new list. Two rounds, as one publisher may have read the epoch long
    // before and counted itself only now, on the counter that the first round did not wait
    // for.
    for (int round = 0; round < 2; ++round) {
        const unsigned old = m_epoch.load();
        m_epoch.store(old ^ 1u);
        while (m_publishers[old].load() != 0) std::this_thread::yield();
    }
    m_list = std::move(sinks);
}

void CTrafficHub::Publish(const TrafficEvent& event) {
    std::atomic<int>& publishers = m_publishers[m_epoch.load()];
    publishers.fetch_add(1);
    if (const Sinks* sinks = m_current.load()) {
        for (const Entry& e : *sinks) {
            if (e.connection && e.connection != event.head.connection) continue;
            if (event.head.kind == RecordKind::kEnd && !e.sink->WantsEnds()) continue;
            e.sink->Push(event);
        }
    }
    publishers.fetch_sub(1, std::memory_order_release);
}

bool CTrafficHub::SetObserver(KVS_TRAFFIC_CALLBACK callback, void* user) {
    // From inside the callback, replacing the observer would wait for this very thread.
    if (!callback || InObserverCallback()) return false;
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
        if (InObserverCallback()) return;  // it would wait for itself
        std::lock_guard<std::mutex> lock(m_ownersMutex);
        observer = std::move(m_observer);
    }
    if (!observer) return;
    Remove(observer.get());
    observer.reset();  // delivers what is queued, then ends the thread
}

}  // namespace kvs::capture
