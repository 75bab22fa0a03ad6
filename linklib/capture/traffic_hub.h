// CTrafficHub: the process's traffic sinks (captures and the observer) and the routing of
// records to them. Connections number themselves through it; the capture that KVSH_CAPTURE
// asks for starts with the first connection and ends at process exit.
//
// Threading: Publish from any thread, also under the request engine's lock; it takes no lock.
// It reads the current list of sinks (an immutable snapshot) while counted on one of two
// counters; Add/Remove install a new list, switch counters and wait until the publishers that
// may hold the old list have left, so that a removed sink is never used again (two counters,
// so that a stream of new publishers cannot hold a remover back). Add/Remove and the
// observer calls from any thread but never from a sink's own thread. The hub is never
// destroyed, so receive threads that outlive static destruction still find it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // True while a sink wants the end-of-request records (an observer).
    bool WantsEnds() const { return m_endSinks.load(std::memory_order_relaxed) > 0; }
    // A new connection's number (from 1); the first call starts the KVSH_CAPTURE capture.
    uint16_t NewConnection();

    // connection 0: records of every connection.
    void Add(CTrafficSink* sink, uint16_t connection);
    // After it returns no producer uses the sink any more.
    void Remove(CTrafficSink* sink);
    void Publish(const TrafficEvent& event);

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
    using Sinks = std::vector<Entry>;
    // Installs a new list of sinks and frees the old one once no publisher uses it.
    void Install(std::unique_ptr<Sinks> sinks);

    std::mutex m_mutex;             // serialises Add and Remove
    std::unique_ptr<Sinks> m_list;  // the list that m_current points to (owned here)
    std::atomic<const Sinks*> m_current{nullptr};
    std::atomic<unsigned> m_epoch{0};
    std::atomic<int> m_publishers[2] = {0, 0};
    std::atomic<int> m_sinkCount{0};
    std::atomic<int> m_endSinks{0};
    std::atomic<uint16_t> m_connections{0};
    std::once_flag m_environmentOnce;
    std::mutex m_ownersMutex;  // guards the two owned sinks below
    std::unique_ptr<CCaptureFile> m_environment;
    std::unique_ptr<CTrafficObserver> m_observer;
};

}  // namespace kvs::capture
