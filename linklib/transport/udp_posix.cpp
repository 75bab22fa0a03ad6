// POSIX sockets for the UDP transport: a non-blocking datagram socket, not connected (it talks
// to every controller of the process), plus an eventfd that teardown writes to wake the
// receive thread at once.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "udp_os.h"

namespace kvs {

struct UdpSocket {
    int fd = -1;
    int wake = -1;
};

namespace {
constexpr int kSendRoomWaitMs = 1000;

void CloseFds(UdpSocket* s) {
    if (s->fd >= 0) ::close(s->fd);
    if (s->wake >= 0) ::close(s->wake);
    delete s;
}
}  // namespace

UdpSocket* UdpOpen(uint16_t local_port, UdpOpenError* error) {
    auto* s = new UdpSocket;
    s->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->fd < 0 || s->wake < 0) {
        *error = UdpOpenError::kSocket;
        CloseFds(s);
        return nullptr;
    }
    // No SO_REUSEADDR: with it Linux lets further sockets bind the port, and a datagram then
    // reaches whichever socket the kernel picks (a connected one if its peer matches, else any).
    // The port stays one socket's, which the transport shares among its connections.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(local_port);
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        *error = UdpOpenError::kBind;
        CloseFds(s);
        return nullptr;
    }
    *error = UdpOpenError::kNone;
    return s;
}

bool UdpSendTo(UdpSocket* s, uint32_t address, uint16_t port, const uint8_t* data, size_t n) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    for (;;) {
        ssize_t sent =
            ::sendto(s->fd, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        if (sent >= 0) return static_cast<size_t>(sent) == n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The send buffer is full: wait for room rather than losing the datagram.
        pollfd p{s->fd, POLLOUT, 0};
        int r = ::poll(&p, 1, kSendRoomWaitMs);
        if (r <= 0 && !(r < 0 && errno == EINTR)) return false;
    }
}

UdpWaitResult UdpWait(UdpSocket* s, unsigned ms) {
    pollfd p[2] = {{s->wake, POLLIN, 0}, {s->fd, POLLIN, 0}};
    int r = ::poll(p, 2, static_cast<int>(ms));
    if (r == 0) return UdpWaitResult::kTimeout;
    if (r < 0) return errno == EINTR ? UdpWaitResult::kTimeout : UdpWaitResult::kError;
    if (p[0].revents) return UdpWaitResult::kWoken;
    return UdpWaitResult::kData;
}

int UdpReceiveBatch(UdpSocket* s, UdpDatagram* d, int n) {
    constexpr int kMax = 16;
    if (n > kMax) n = kMax;
    mmsghdr msgs[kMax] = {};
    iovec iov[kMax];
    sockaddr_in from[kMax];
    for (int i = 0; i < n; ++i) {
        iov[i] = {d[i].data, d[i].cap};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    for (;;) {
        const int got = ::recvmmsg(s->fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
        if (got >= 0) {
            for (int i = 0; i < got; ++i) {
                const bool inet = msgs[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
                                  from[i].sin_family == AF_INET;
                d[i].size = msgs[i].msg_len;
                d[i].address = inet ? ntohl(from[i].sin_addr.s_addr) : 0;
                d[i].port = inet ? ntohs(from[i].sin_port) : 0;
            }
            return got;
        }
        // An earlier datagram's "port unreachable" may surface here; it is not a datagram.
        if (errno != EINTR && errno != ECONNREFUSED) return 0;
    }
}

void UdpWake(UdpSocket* s) {
    uint64_t one = 1;
    ssize_t r = ::write(s->wake, &one, sizeof one);
    (void)r;
}

void UdpClose(UdpSocket* s) {
    if (s) CloseFds(s);
}

}  // namespace kvs
