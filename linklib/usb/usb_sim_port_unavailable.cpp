// The device side of a simulated USB controller where there are no Unix-domain sockets
// (Windows): it can be made but never plugged in.
#include "usb_sim_port.h"

namespace kvs::usbsim {

SimUsbPort::SimUsbPort(std::string path, Descriptors descriptors, Handlers handlers)
    : path_(std::move(path)), hello_(EncodeHello(descriptors)), handlers_(std::move(handlers)) {}

SimUsbPort::~SimUsbPort() = default;

bool SimUsbPort::Plug(std::string* error) {
    if (error)
        *error = "a simulated USB controller needs Unix-domain sockets, which this build lacks";
    return false;
}

void SimUsbPort::Unplug() {}
bool SimUsbPort::SendPacket(int, uint8_t, uint8_t, const uint8_t*, size_t) { return false; }
bool SimUsbPort::In(int, const uint8_t*, size_t, uint8_t) { return false; }
void SimUsbPort::FailIn(int, uint8_t) {}
std::vector<int> SimUsbPort::Sessions() const { return {}; }
void SimUsbPort::Serve() {}
void SimUsbPort::Wake() {}

}  // namespace kvs::usbsim
