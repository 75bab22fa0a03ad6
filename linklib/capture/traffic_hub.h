// CTrafficHub: the process's traffic sinks (captures and the observer) and the routing of
// records to them. Connections number themselves through it; the capture that KVSH_CAPTURE
// asks for starts with the first connection and ends at process exit.
//
// Threading: Publish from any thread, also under the request engine's lock (lock order: the
// engine's lock, then the hub's, then a sink queue's). Add/Remove and the observer calls from
// any thread but never from a sink's own thread. The hub is never destroyed, so receive
// threads that outlive static destruction still find it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "capture_file.h"
#include "kvsh_user.h"
#include "traffic_observer.h"

namespace kvs::capture {

class CTrafficHub {
  public:
    static CTrafficHub& Get();

    // True while any sink listens; the taps' whole cost when none does.
    bool Active() const { return m_sinkCount.load(std::memory_order_relaxed) > 0; }
    // A new connection's number (from 1); the first call starts the KVSH_CAPTURE capture.
    uint16_t NewConnection();

    // connection 0: records of every connection.
    void Add(CTrafficSink* sink, uint16_t connection);
    // After it returns no producer uses the sink any more.
    void Remove(CTrafficSink* sink);
    void Publish(const RecordHead& head, const uint8_t* data, std::string_view operation,
                 std::string_view reason);

    bool SetObserver(KVS_TRAFFIC_CALLBACK callback, void* user);
    void ClearObserver();

    // Ends the KVSH_CAPTURE capture (at exit).
    void StopEnvironmentCapture();

  private:
    CTrafficHub() = default;
    void StartEnvironmentCapture();

    struct Entry {
        CTrafficSink* sink;
        uint16_t connection;
    };
    std::shared_mutex m_mutex;
    std::vector<Entry> m_sinks;
    std::atomic<int> m_sinkCount{0};
    std::atomic<uint16_t> m_connections{0};
    std::once_flag m_environmentOnce;
    std::mutex m_ownersMutex;  // guards the two owned sinks below
    std::unique_ptr<CCaptureFile> m_environment;
    std::unique_ptr<CTrafficObserver> m_observer;
};

}  // namespace kvs::capture
