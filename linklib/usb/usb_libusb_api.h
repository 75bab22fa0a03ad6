// The libusb functions the libusb driver calls, as a table: linked in at build time on Linux
// (usb_libusb_linked.cpp), loaded from libusb-1.0.dll at run time on Windows
// (usb_libusb_win32.cpp), where libusb is not part of the system.
#pragma once

#include <libusb.h>

#include <string>

namespace kvs::usb {

struct LibusbApi {
    decltype(&libusb_init) init;
    decltype(&libusb_get_device_list) get_device_list;
    decltype(&libusb_free_device_list) free_device_list;
    decltype(&libusb_get_device_descriptor) get_device_descriptor;
    decltype(&libusb_get_bus_number) get_bus_number;
    decltype(&libusb_get_device_address) get_device_address;
    decltype(&libusb_open) open;
    decltype(&libusb_close) close;
    decltype(&libusb_control_transfer) control_transfer;
    decltype(&libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver;
    decltype(&libusb_claim_interface) claim_interface;
    decltype(&libusb_release_interface) release_interface;
    decltype(&libusb_set_interface_alt_setting) set_interface_alt_setting;
    decltype(&libusb_strerror) strerror;
    decltype(&libusb_alloc_transfer) alloc_transfer;
    decltype(&libusb_free_transfer) free_transfer;
    decltype(&libusb_submit_transfer) submit_transfer;
    decltype(&libusb_cancel_transfer) cancel_transfer;
    decltype(&libusb_clear_halt) clear_halt;
    decltype(&libusb_handle_events_timeout_completed) handle_events_timeout_completed;
    decltype(&libusb_interrupt_event_handler) interrupt_event_handler;
};

// The table, or nullptr with *why (UTF-8) when libusb cannot be had. Called once per process.
const LibusbApi* LoadLibusb(std::string* why);

}  // namespace kvs::usb
