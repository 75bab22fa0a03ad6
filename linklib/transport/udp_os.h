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
// Receives one pending datagram into buf; returns its size and stores its sender's address and
// port, or returns -1 when none was pending.
long UdpReceiveFrom(UdpSocket* s, uint8_t* buf, size_t cap, uint32_t* address, uint16_t* port);
// Makes a pending or the next UdpWait return kWoken. Any thread.
void UdpWake(UdpSocket* s);
void UdpClose(UdpSocket* s);

}  // namespace kvs
