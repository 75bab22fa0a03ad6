// Windows platform file of the device's transports: the UDP socket on Winsock 2. There are no
// pseudo terminals on Windows, so the serial link is refused; a Windows host reaches the
// simulator over UDP. (winsock2.h brings windows.h, after its own declarations.)
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "links.h"

namespace devsim {

namespace {

// WSAGetLastError reports the calling thread's last error, so this must run straight after the
// failed call.
std::string WsaError(const std::string& what) {
    return what + ": Winsock error " + std::to_string(WSAGetLastError());
}

}  // namespace

// --- UDP socket --------------------------------------------------------------------------------

struct SimUdpSocket {
    SOCKET fd = INVALID_SOCKET;
    WSAEVENT net = WSA_INVALID_EVENT;
    WSAEVENT wake = WSA_INVALID_EVENT;
    // Records that WSAStartup succeeded, so that SimUdpClose balances it with exactly one
    // WSACleanup.
    bool started = false;
};

SimUdpSocket* SimUdpOpen(const std::string& address, uint16_t port, uint16_t* bound_port,
                         std::string* error) {
    auto s = std::make_unique<SimUdpSocket>();
    WSADATA data;
    // Each socket starts Winsock for itself; WSAStartup and WSACleanup are reference-counted, so
    // several open sockets do not interfere.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        if (error) *error = "WSAStartup failed";
        return nullptr;
    }
    s->started = true;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        if (error) *error = "bad IPv4 address: " + address;
        // From here on, failures go through SimUdpClose so that WSACleanup runs.
        SimUdpClose(s.release());
        return nullptr;
    }
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
    s->fd = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    s->net = WSACreateEvent();
    s->wake = WSACreateEvent();
    if (s->fd == INVALID_SOCKET || s->net == WSA_INVALID_EVENT || s->wake == WSA_INVALID_EVENT) {
        if (error) *error = WsaError("socket");
        SimUdpClose(s.release());
        return nullptr;
    }
    int big = 1 << 20;
    setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof big);
    setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&big), sizeof big);
    BOOL exclusive = TRUE;
    // SO_EXCLUSIVEADDRUSE stops another socket from binding the same address and port while this
    // one holds it.
    setsockopt(s->fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error) *error = WsaError("bind " + address + ":" + std::to_string(port));
        SimUdpClose(s.release());
        return nullptr;
    }
    int sl = sizeof sa;
    getsockname(s->fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    *bound_port = ntohs(sa.sin_port);
    // WSAEventSelect signals net whenever a datagram can be read; it also puts the socket into
    // non-blocking mode.
    if (WSAEventSelect(s->fd, s->net, FD_READ) != 0) {
        if (error) *error = WsaError("WSAEventSelect");
        SimUdpClose(s.release());
        return nullptr;
    }
    return s.release();
}

SimUdpWaitResult SimUdpWait(SimUdpSocket* s) {
    // The wake event comes first, so when both are set the lower index is reported and Stop()
    // wins, as on POSIX.
    WSAEVENT events[2] = {s->wake, s->net};
    const DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    // WSACreateEvent makes manual-reset events and wake is never reset, so after one SimUdpWake
    // every wait returns kWoken.
    if (r == WSA_WAIT_EVENT_0) return SimUdpWaitResult::kWoken;
    if (r != WSA_WAIT_EVENT_0 + 1) return SimUdpWaitResult::kError;
    WSANETWORKEVENTS what;
    // WSAEnumNetworkEvents resets net; without it, the event would stay signalled and waits would
    // return at once.
    WSAEnumNetworkEvents(s->fd, s->net, &what);
    return SimUdpWaitResult::kData;
}

long SimUdpReceive(SimUdpSocket* s, uint8_t* buf, size_t cap, SimUdpPeer* from) {
    sockaddr_storage a{};
    int al = sizeof a;
    const int got = recvfrom(s->fd, reinterpret_cast<char*>(buf), static_cast<int>(cap), 0,
                             reinterpret_cast<sockaddr*>(&a), &al);
    if (got == SOCKET_ERROR) return -1;
    from->length = std::min<unsigned>(static_cast<unsigned>(al), sizeof from->address);
    std::memcpy(from->address, &a, from->length);
    return got;
}

void SimUdpSendTo(SimUdpSocket* s, const uint8_t* data, size_t n, const SimUdpPeer& to) {
    // The result is ignored, so a failed send is simply lost.
    sendto(s->fd, reinterpret_cast<const char*>(data), static_cast<int>(n), 0,
           reinterpret_cast<const sockaddr*>(to.address), static_cast<int>(to.length));
}

void SimUdpWake(SimUdpSocket* s) { WSASetEvent(s->wake); }

void SimUdpClose(SimUdpSocket* s) {
    if (!s) return;
    if (s->fd != INVALID_SOCKET) closesocket(s->fd);
    if (s->net != WSA_INVALID_EVENT) WSACloseEvent(s->net);
    if (s->wake != WSA_INVALID_EVENT) WSACloseEvent(s->wake);
    if (s->started) WSACleanup();
    delete s;
}

// Threads are left unnamed on Windows.
void NameThisThread(const char*) {}

// --- pseudo terminal (none) --------------------------------------------------------------------

std::string PtyLink::Start(const std::string&, std::string* error) {
    // Returns an empty path, the same failure result the POSIX Start() gives.
    if (error) *error = "pseudo terminals do not exist on Windows; use UDP";
    return {};
}

// With Start() always refusing, nothing exists to stop, read or send, so Send() drops every
// message.
void PtyLink::Stop() {}
void PtyLink::Run() {}
void PtyLink::Send(const uint8_t*, size_t, bool) {}

}  // namespace devsim
