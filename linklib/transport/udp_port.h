// CUdpPort: the one datagram socket of a local UDP port, shared by every UDP connection of the
// process, so that one host can talk to many controllers at once from the port the protocol
// fixes (30000).
//
// Why one socket: the port is bound exclusively, as before, so another process still cannot
// take it and split the replies. Inside the process each controller's replies are handed to
// its own connection by the sender's address and port; datagrams from anyone else are dropped
// (as a connected socket's kernel filter did). Several sockets on one port would need address
// reuse, whose delivery rules differ between platforms (Linux prefers a connected socket whose
// peer matches; Winsock's choice is undefined) and which lets other processes in.
//
// Who reads: a connection's caller that is the one caller of the whole port waiting for a
// reply reads the socket itself (CallerRead), so that its reply reaches it without a thread
// switch; otherwise, with several waiting or none, the port's receive thread reads. Either
// way one reader at a time reads and delivers, so that every peer's datagrams arrive in order.
//
// Threading: Attach, Detach, Release, SetWaiting and CallerRead may be called from any thread;
// the reader of the moment (the receive thread or a caller) delivers datagrams, one at a time,
// to the sinks. Detach waits for a delivery to its sink in progress, except when called by the
// reader itself (from a receive callback); a sink must not be detached from within its own
// delivery. The registry lock and the port's lock are never held while a sink runs, so a
// receive callback may open and close other connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "event.h"
#include "udp_os.h"

namespace kvs {

// Receives the datagrams of one peer, on the thread that reads the port.
class UdpPeerSink {
  public:
    virtual void OnDatagram(const uint8_t* data, size_t n) = 0;
    // A read that delivered datagrams to this sink found the socket empty after them.
    virtual void OnInputEmpty() {}
    // The socket has no reader now and this sink's one caller waiting may read it.
    virtual void OnInputFree() {}

  protected:
    ~UdpPeerSink() = default;
};

class CUdpPort {
  public:
    static constexpr unsigned kReceiveWaitMs = 200;
    static constexpr unsigned kStopWaitMs = 1000;
    static constexpr int kDrainLimit = 16;
    // Datagrams taken from the socket in one system call.
    static constexpr int kBatch = 8;
    // The receive thread leaves the socket to callers while one waits, and this long after.
    static constexpr unsigned kCallerRestMs = 20;

    enum class AttachError { kNone, kSocket, kBind, kTaken };

    // Makes sink the receiver of the datagrams from address:remotePort (address in host order)
    // arriving at localPort, opening the port's socket and receive thread when no connection of
    // the process uses that port yet (*started then true). nullptr and *error when the socket
    // cannot be opened or bound, or when another connection already talks to that peer.
    static std::shared_ptr<CUdpPort> Attach(uint16_t localPort, uint32_t address,
                                            uint16_t remotePort, UdpPeerSink* sink,
                                            AttachError* error, bool* started);
    // Stops delivering to the sink of address:remotePort (waiting for a delivery in progress).
    void Detach(uint32_t address, uint16_t remotePort);
    // Drops a connection's share of the port; the last share closes the socket and stops the
    // receive thread before a later Attach can bind the port again.
    static void Release(std::shared_ptr<CUdpPort>& port);

    // Sends one datagram to address:port. Any thread; callers keep a frame's pieces together.
    bool SendTo(uint32_t address, uint16_t port, const uint8_t* data, size_t n);

    // How many callers of the sink's connection now wait for a reply. The sink's lock may be
    // held: the port calls no sink from here.
    void SetWaiting(UdpPeerSink* sink, int count);
    enum class ReadResult { kRead, kTimeout, kWoken, kBusy };
    // For a caller that waits alone: reads what has arrived (waiting up to ms for it first) and
    // delivers it. kBusy when other callers wait or another thread reads: the receive thread
    // then reads for them, and tells the sink when the socket is free again.
    ReadResult CallerRead(unsigned ms);

    // The number of peers attached (tests).
    size_t Peers();

    ~CUdpPort();
    CUdpPort(const CUdpPort&) = delete;
    CUdpPort& operator=(const CUdpPort&) = delete;

  private:
    explicit CUdpPort(UdpSocket* socket);
    struct Route {
        UdpPeerSink* sink = nullptr;
        bool delivering = false;
        bool fed = false;  // datagrams were delivered in the read going on
        int waiting = 0;   // callers of its connection waiting for a reply
    };
    static uint64_t Key(uint32_t address, uint16_t port) {
        return (static_cast<uint64_t>(address) << 16) | port;
    }
    void ReceiveLoop();
    ReadResult ReadBatch(unsigned ms);
    void Deliver(uint32_t address, uint16_t port, const uint8_t* data, size_t n);
    // Runs f(sink) for the routes that match, with the delivery marking of Deliver.
    template <typename Match, typename Call>
    void ForEachSink(Match match, Call call);

    UdpSocket* m_socket;
    std::unique_ptr<uint8_t[]> m_rx;  // kBatch datagrams, for the reader of the moment
    UdpDatagram m_batch[kBatch];
    std::mutex m_mutex;  // guards m_routes, m_waiting, m_reader, m_callerAt, m_stop
    std::condition_variable m_delivered;
    std::map<uint64_t, Route> m_routes;
    std::mutex m_readMutex;    // held by the one reader of the socket
    std::thread::id m_reader;  // who reads now (for Detach)
    int m_waiting = 0;         // callers of every connection waiting for a reply
    std::chrono::steady_clock::time_point m_callerAt;  // when a caller last waited
    std::condition_variable m_rest;                    // the receive thread, while callers read
    bool m_stop = false;
    Event m_threadDone{true};  // set by the receive thread as it ends
    std::thread m_thread;
};

}  // namespace kvs
