// The simulated bus where there are no Unix-domain sockets (Windows): KVSH_USB_SIM then gives
// a bus with nothing attached, so that real hardware is never touched by mistake.
#include "usb_driver.h"

namespace kvs::usb {

namespace {

class EmptyBus final : public UsbDriver {
  public:
    std::vector<UsbDeviceId> Enumerate() override { return {}; }
    std::unique_ptr<UsbDeviceIo> Open(size_t) override { return nullptr; }
};

}  // namespace

std::shared_ptr<UsbDriver> MakeSimDriver(std::vector<std::string>) {
    return std::make_shared<EmptyBus>();
}

}  // namespace kvs::usb
