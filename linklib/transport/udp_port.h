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
// Threading: Attach, Detach and Release may be called from any thread; one receive thread per
// port delivers datagrams, one at a time, to the sinks. Detach waits for a delivery to its
// sink in progress, except when called on the receive thread itself (from a receive callback);
// a sink must not be detached from within its own delivery. The registry lock is never held
// while a sink runs, so a receive callback may open and close other connections.
#pragma once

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

// Receives the datagrams of one peer, on the port's receive thread.
class UdpPeerSink {
  public:
    virtual void OnDatagram(const uint8_t* data, size_t n) = 0;

  protected:
    ~UdpPeerSink() = default;
};

class CUdpPort {
  public:
    static constexpr unsigned kReceiveWaitMs = 200;
    static constexpr unsigned kStopWaitMs = 1000;
    static constexpr int kDrainLimit = 16;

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
    };
    static uint64_t Key(uint32_t address, uint16_t port) {
        return (static_cast<uint64_t>(address) << 16) | port;
    }
    void ReceiveLoop();
    void Deliver(uint32_t address, uint16_t port, const uint8_t* data, size_t n);

    UdpSocket* m_socket;
    std::unique_ptr<uint8_t[]> m_rx;  // one datagram, receive thread only
    std::mutex m_mutex;               // guards m_routes
    std::condition_variable m_delivered;
    std::map<uint64_t, Route> m_routes;
    Event m_threadDone{true};  // set by the receive thread as it ends
    std::thread m_thread;
};

}  // namespace kvs
