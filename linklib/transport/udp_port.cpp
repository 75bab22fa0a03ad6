#include "udp_port.h"

#include <algorithm>
#include <utility>

#include "frame.h"
#include "kvsh_user.h"
#include "log.h"
#include "texts.h"

namespace kvs {

namespace {

// Open ports by local port number. Held while a port is opened or its last share released, so
// that a new socket is never bound while the old one is still closing.
std::mutex g_registryMutex;
std::map<uint16_t, std::weak_ptr<CUdpPort>>& Registry() {
    static auto* ports = new std::map<uint16_t, std::weak_ptr<CUdpPort>>;
    return *ports;
}

}  // namespace

CUdpPort::CUdpPort(UdpSocket* socket)
    : m_socket(socket), m_rx(new uint8_t[kBatch * kRxBufferSize]) {
    for (int i = 0; i < kBatch; ++i) {
        m_batch[i].data = m_rx.get() + i * kRxBufferSize;
        m_batch[i].cap = kRxBufferSize;
    }
    m_threadDone.Reset();
    m_thread = std::thread([this] { ReceiveLoop(); });
}

CUdpPort::~CUdpPort() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_rest.notify_all();
    UdpWake(m_socket);
    if (!m_threadDone.Wait(kStopWaitMs)) Log(KVS_LEVEL_ERROR, TextId::kUdpStopThread);
    // The thread uses this object, so it is joined even when it was late: a report and a
    // longer wait are better than a thread running on freed memory.
    if (m_thread.joinable()) m_thread.join();
    UdpClose(m_socket);
}

std::shared_ptr<CUdpPort> CUdpPort::Attach(uint16_t localPort, uint32_t address,
                                           uint16_t remotePort, UdpPeerSink* sink,
                                           AttachError* error, bool* started) {
    *started = false;
    std::lock_guard<std::mutex> registry(g_registryMutex);
    std::shared_ptr<CUdpPort> port = Registry()[localPort].lock();
    if (!port) {
        UdpOpenError openError = UdpOpenError::kNone;
        UdpSocket* socket = UdpOpen(localPort, &openError);
        if (!socket) {
            *error = openError == UdpOpenError::kBind ? AttachError::kBind : AttachError::kSocket;
            return nullptr;
        }
        port.reset(new CUdpPort(socket));
        Registry()[localPort] = port;
        *started = true;
    }
    {
        std::lock_guard<std::mutex> lock(port->m_mutex);
        // Replies are told apart by their sender only, so one peer has one connection.
        if (!port->m_routes.emplace(Key(address, remotePort), Route{sink, false}).second) {
            *error = AttachError::kTaken;
            return nullptr;  // a port opened just now closes again here
        }
    }
    *error = AttachError::kNone;
    return port;
}

void CUdpPort::Detach(uint32_t address, uint16_t remotePort) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_routes.find(Key(address, remotePort));
    if (it == m_routes.end()) return;
    if (std::this_thread::get_id() != m_reader)
        m_delivered.wait(lock, [&] { return !it->second.delivering; });
    m_waiting -= it->second.waiting;
    m_routes.erase(it);
}

void CUdpPort::Release(std::shared_ptr<CUdpPort>& port) {
    std::lock_guard<std::mutex> registry(g_registryMutex);
    port.reset();
}

bool CUdpPort::SendTo(uint32_t address, uint16_t port, const uint8_t* data, size_t n) {
    return UdpSendTo(m_socket, address, port, data, n);
}

size_t CUdpPort::Peers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_routes.size();
}

void CUdpPort::SetWaiting(UdpPeerSink* sink, int count) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [key, route] : m_routes) {
            if (route.sink != sink) continue;
            m_waiting += count - route.waiting;
            route.waiting = count;
            break;
        }
        m_callerAt = std::chrono::steady_clock::now();
        wake = m_waiting >= 2;
    }
    // Several wait now: the receive thread reads for them.
    if (wake) m_rest.notify_one();
}

CUdpPort::ReadResult CUdpPort::CallerRead(unsigned ms) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting > 1 || m_stop) return ReadResult::kBusy;
    }
    std::unique_lock<std::mutex> reading(m_readMutex, std::try_to_lock);
    if (!reading) return ReadResult::kBusy;
    return ReadBatch(ms);
}

CUdpPort::ReadResult CUdpPort::ReadBatch(unsigned ms) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader = std::this_thread::get_id();
    }
    ReadResult result = ReadResult::kRead;
    const UdpWaitResult r = UdpWait(m_socket, ms);
    if (r == UdpWaitResult::kWoken) {
        result = ReadResult::kWoken;
    } else if (r != UdpWaitResult::kData) {
        result = ReadResult::kTimeout;
    } else {
        // Datagrams that queued up meanwhile (many requests in flight, many controllers) are
        // taken without waiting again; a bounded number, so that teardown is never held up.
        for (int taken = 0; taken < kDrainLimit;) {
            const int asked = std::min(kBatch, kDrainLimit - taken);
            const int got = UdpReceiveBatch(m_socket, m_batch, asked);
            for (int i = 0; i < got; ++i)
                if (m_batch[i].size > 0)
                    Deliver(m_batch[i].address, m_batch[i].port, m_batch[i].data, m_batch[i].size);
            taken += got;
            if (got < asked) {
                // The peers served found the socket empty behind their datagrams.
                ForEachSink([](Route& route) { return std::exchange(route.fed, false); },
                            [](UdpPeerSink* sink) { sink->OnInputEmpty(); });
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reader = std::thread::id();
    return result;
}

template <typename Match, typename Call>
void CUdpPort::ForEachSink(Match match, Call call) {
    // At most one read's worth of routes (the ones it fed, or the one caller waiting): noted
    // first, then called one by one without the lock, each marked as delivering meanwhile.
    uint64_t keys[kDrainLimit];
    int n = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& [key, route] : m_routes)
        if (n < kDrainLimit && match(route)) keys[n++] = key;
    for (int i = 0; i < n; ++i) {
        auto it = m_routes.find(keys[i]);
        if (it == m_routes.end()) continue;
        it->second.delivering = true;
        UdpPeerSink* sink = it->second.sink;
        lock.unlock();
        call(sink);
        lock.lock();
        it = m_routes.find(keys[i]);
        if (it != m_routes.end()) it->second.delivering = false;
        m_delivered.notify_all();
    }
}

void CUdpPort::ReceiveLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop) break;
            const auto now = std::chrono::steady_clock::now();
            const bool lone = m_waiting == 1;
            if (lone ||
                (m_waiting == 0 && now - m_callerAt < std::chrono::milliseconds(kCallerRestMs))) {
                lock.unlock();
                // The caller waiting alone reads for itself (told so, in case it began to wait
                // among others); unsolicited messages meanwhile reach it.
                if (lone)
                    ForEachSink([](Route& route) { return route.waiting == 1; },
                                [](UdpPeerSink* sink) { sink->OnInputFree(); });
                lock.lock();
                // Callers that began to wait meanwhile may have called already: the wait looks
                // first.
                m_rest.wait_for(lock, std::chrono::milliseconds(kCallerRestMs),
                                [&] { return m_stop || m_waiting >= 2; });
                continue;
            }
        }
        std::unique_lock<std::mutex> reading(m_readMutex);
        if (ReadBatch(kReceiveWaitMs) == ReadResult::kWoken) break;
    }
    m_threadDone.Set();
}

void CUdpPort::Deliver(uint32_t address, uint16_t port, const uint8_t* data, size_t n) {
    const uint64_t key = Key(address, port);
    UdpPeerSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_routes.find(key);
        if (it == m_routes.end()) return;  // not one of our controllers
        it->second.delivering = true;
        it->second.fed = true;
        sink = it->second.sink;
    }
    // Without the lock: the sink hands replies to waiting requests and calls the receive
    // callback, which may open or close other connections. Detach waits for this to end.
    sink->OnDatagram(data, n);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_routes.find(key);
        if (it != m_routes.end()) it->second.delivering = false;
    }
    m_delivered.notify_all();
}

}  // namespace kvs
