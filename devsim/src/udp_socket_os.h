// The simulated device's UDP socket, the platform part of UdpLink: POSIX sockets with a
// wake-up pipe (links_posix.cpp), Winsock 2 with a wake-up event (links_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace devsim {

struct SimUdpSocket;

// Where a datagram came from, in the platform's address form.
struct SimUdpPeer {
    unsigned char address[128] = {};
    unsigned length = 0;
};

// A datagram socket bound to address:port (port 0: any); *bound_port tells which. nullptr
// with *error when it cannot be had.
SimUdpSocket* SimUdpOpen(const std::string& address, uint16_t port, uint16_t* bound_port,
                         std::string* error);
enum class SimUdpWaitResult { kData, kWoken, kError };
// Waits without time limit for a datagram or SimUdpWake.
SimUdpWaitResult SimUdpWait(SimUdpSocket* s);
// Receives one datagram; its size, or -1 when none was waiting after all.
long SimUdpReceive(SimUdpSocket* s, uint8_t* buf, size_t cap, SimUdpPeer* from);
void SimUdpSendTo(SimUdpSocket* s, const uint8_t* data, size_t n, const SimUdpPeer& to);
// Makes the current or next SimUdpWait return kWoken. Any thread.
void SimUdpWake(SimUdpSocket* s);
void SimUdpClose(SimUdpSocket* s);
// Names the calling thread for debuggers, where the platform can.
void NameThisThread(const char* name);

}  // namespace devsim
