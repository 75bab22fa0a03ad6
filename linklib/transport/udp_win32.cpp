// Winsock 2 for the UDP transport: a non-blocking datagram socket, not connected (it talks to
// every controller of the process), whose arrivals signal a network event (WSAEventSelect), and
// a second event that teardown sets to wake the receive thread at once. The receive thread waits
// on both with WSAWaitForMultipleEvents.
#include <winsock2.h>
#include <ws2tcpip.h>
// mswsock.h after winsock2.h: SIO_UDP_CONNRESET.
#include <mswsock.h>

#include <cstdint>

#include "udp_os.h"

namespace kvs {

struct UdpSocket {
    SOCKET fd = INVALID_SOCKET;
    WSAEVENT net = WSA_INVALID_EVENT;
    WSAEVENT wake = WSA_INVALID_EVENT;
    bool started = false;  // WSAStartup succeeded and needs its WSACleanup
};

namespace {
constexpr int kSendRoomWaitMs = 1000;

void Release(UdpSocket* s) {
    if (s->fd != INVALID_SOCKET) closesocket(s->fd);
    if (s->net != WSA_INVALID_EVENT) WSACloseEvent(s->net);
    if (s->wake != WSA_INVALID_EVENT) WSACloseEvent(s->wake);
    if (s->started) WSACleanup();
    delete s;
}

UdpSocket* Fail(UdpSocket* s, UdpOpenError why, UdpOpenError* error) {
    *error = why;
    Release(s);
    return nullptr;
}
}  // namespace

UdpSocket* UdpOpen(uint16_t local_port, UdpOpenError* error) {
    auto* s = new UdpSocket;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail(s, UdpOpenError::kSocket, error);
    s->started = true;
    s->fd = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    s->net = WSACreateEvent();
    s->wake = WSACreateEvent();
    if (s->fd == INVALID_SOCKET || s->net == WSA_INVALID_EVENT || s->wake == WSA_INVALID_EVENT)
        return Fail(s, UdpOpenError::kSocket, error);
    // As on POSIX, a port that another socket holds is refused rather than shared.
    BOOL exclusive = TRUE;
    setsockopt(s->fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(local_port);
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return Fail(s, UdpOpenError::kBind, error);
    // Windows reports an earlier datagram's "port unreachable" as a failed receive of a later
    // one; this switches that off, so that a controller that was absent for a moment does not
    // cost the next reply.
    BOOL report = FALSE;
    DWORD unused = 0;
    WSAIoctl(s->fd, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr,
             nullptr);
    // WSAEventSelect also makes the socket non-blocking.
    if (WSAEventSelect(s->fd, s->net, FD_READ | FD_CLOSE) != 0)
        return Fail(s, UdpOpenError::kSocket, error);
    *error = UdpOpenError::kNone;
    return s;
}

bool UdpSendTo(UdpSocket* s, uint32_t address, uint16_t port, const uint8_t* data, size_t n) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    bool retried_refusal = false;
    for (;;) {
        const int sent = sendto(s->fd, reinterpret_cast<const char*>(data), static_cast<int>(n), 0,
                                reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (sent != SOCKET_ERROR) return static_cast<size_t>(sent) == n;
        const int e = WSAGetLastError();
        // An earlier datagram's "port unreachable" says nothing about this one: send it again
        // once.
        if (e == WSAECONNRESET && !retried_refusal) {
            retried_refusal = true;
            continue;
        }
        if (e != WSAEWOULDBLOCK) return false;
        // The send buffer is full: wait for room rather than losing the datagram.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s->fd, &writable);
        timeval tv{kSendRoomWaitMs / 1000, (kSendRoomWaitMs % 1000) * 1000};
        if (select(0, nullptr, &writable, nullptr, &tv) <= 0) return false;
    }
}

UdpWaitResult UdpWait(UdpSocket* s, unsigned ms) {
    WSAEVENT events[2] = {s->wake, s->net};
    const DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, ms, FALSE);
    if (r == WSA_WAIT_TIMEOUT) return UdpWaitResult::kTimeout;
    if (r == WSA_WAIT_EVENT_0) return UdpWaitResult::kWoken;
    if (r != WSA_WAIT_EVENT_0 + 1) return UdpWaitResult::kError;
    // Clears the network event; the next arrival (or a receive that leaves data behind)
    // signals it again.
    WSANETWORKEVENTS what;
    if (WSAEnumNetworkEvents(s->fd, s->net, &what) != 0) return UdpWaitResult::kError;
    return UdpWaitResult::kData;
}

int UdpReceiveBatch(UdpSocket* s, UdpDatagram* d, int n) {
    int got = 0;
    while (got < n) {
        sockaddr_in from{};
        int len = sizeof from;
        UdpDatagram& g = d[got];
        const int size = recvfrom(s->fd, reinterpret_cast<char*>(g.data), static_cast<int>(g.cap),
                                  0, reinterpret_cast<sockaddr*>(&from), &len);
        if (size == SOCKET_ERROR) {
            // A reset left over from an earlier datagram: look at the next one.
            if (WSAGetLastError() == WSAECONNRESET) continue;
            break;
        }
        g.size = static_cast<size_t>(size);
        g.address = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
        g.port = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
        ++got;
    }
    return got;
}

void UdpWake(UdpSocket* s) { WSASetEvent(s->wake); }

void UdpClose(UdpSocket* s) {
    if (s) Release(s);
}

}  // namespace kvs
