// The platform calls of the UDP transport: a non-blocking datagram socket bound to a local port,
// sending to and receiving from any peer, with a wake-up descriptor. POSIX sockets with
// an eventfd in udp_posix.cpp, Winsock 2 with events in udp_win32.cpp.
//
// Addresses are IPv4 in host order, first number in the top byte (127.0.0.1 is 0x7F000001).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvs {

struct UdpSocket;

enum class UdpOpenError { kNone, kSocket, kBind };

// Creates a datagram socket bound exclusively to any local address at local_port (no address
// reuse: a port that another socket holds is a kBind failure), in non-blocking mode. nullptr
// and *error on failure.
UdpSocket* UdpOpen(uint16_t local_port, UdpOpenError* error);
// Sends one datagram to address:port. Waits a little for room when the socket's send buffer is
// full. False when the datagram could not be sent whole.
bool UdpSendTo(UdpSocket* s, uint32_t address, uint16_t port, const uint8_t* data, size_t n);

enum class UdpWaitResult { kData, kTimeout, kWoken, kError };
// Waits up to ms for a datagram or a wake-up.
UdpWaitResult UdpWait(UdpSocket* s, unsigned ms);
// One datagram to receive into data (cap bytes); UdpReceiveBatch fills in the rest.
struct UdpDatagram {
    uint8_t* data = nullptr;
    size_t cap = 0;
    size_t size = 0;
    uint32_t address = 0;  // the sender's
    uint16_t port = 0;
};
// Receives up to n pending datagrams into d[0], d[1], ... without waiting (in one system call
// where the platform has one); returns how many, 0 when none was pending. Fewer than n means
// the socket was found empty behind them.
int UdpReceiveBatch(UdpSocket* s, UdpDatagram* d, int n);
// Makes a pending or the next UdpWait return kWoken. Any thread.
void UdpWake(UdpSocket* s);
void UdpClose(UdpSocket* s);

}  // namespace kvs
