// libusb linked at build time: the table holds the library's own functions.
#include "usb_libusb_api.h"

namespace kvs::usb {

// Linking has already resolved every function, so this cannot fail: it ignores the reason pointer
// and never returns nullptr.
const LibusbApi* LoadLibusb(std::string*) {
    // A function-local static, built once on the first call and kept for the life of the process,
    // so every call returns the same table address.
    static const LibusbApi api = {
        &libusb_init,
        &libusb_get_device_list,
        &libusb_free_device_list,
        &libusb_get_device_descriptor,
        &libusb_get_bus_number,
        &libusb_get_device_address,
        &libusb_open,
        &libusb_close,
        &libusb_control_transfer,
        &libusb_set_auto_detach_kernel_driver,
        &libusb_claim_interface,
        &libusb_release_interface,
        &libusb_set_interface_alt_setting,
        &libusb_strerror,
        &libusb_alloc_transfer,
        &libusb_free_transfer,
        &libusb_submit_transfer,
        &libusb_cancel_transfer,
        &libusb_clear_halt,
        &libusb_handle_events_timeout_completed,
        &libusb_interrupt_event_handler,
    };
    return &api;
}

}  // namespace kvs::usb
