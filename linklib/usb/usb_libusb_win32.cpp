// libusb loaded at run time: Windows has no libusb of its own, so the library looks for
// libusb-1.0.dll beside the program and then on the search path, and works without USB when
// there is none.
#include <windows.h>

#include "usb_libusb_api.h"

namespace kvs::usb {

namespace {

template <typename F>
bool Find(HMODULE dll, const char* name, F* out, std::string* missing) {
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (!*out && missing->empty()) *missing = name;
    return *out != nullptr;
}

}  // namespace

const LibusbApi* LoadLibusb(std::string* why) {
    HMODULE dll = LoadLibraryW(L"libusb-1.0.dll");
    if (!dll) {
        *why = "libusb-1.0.dll was not found beside the program or on the PATH";
        return nullptr;
    }
    static LibusbApi api;
    std::string missing;
    Find(dll, "libusb_init", &api.init, &missing);
    Find(dll, "libusb_get_device_list", &api.get_device_list, &missing);
    Find(dll, "libusb_free_device_list", &api.free_device_list, &missing);
    Find(dll, "libusb_get_device_descriptor", &api.get_device_descriptor, &missing);
    Find(dll, "libusb_get_bus_number", &api.get_bus_number, &missing);
    Find(dll, "libusb_get_device_address", &api.get_device_address, &missing);
    Find(dll, "libusb_open", &api.open, &missing);
    Find(dll, "libusb_close", &api.close, &missing);
    Find(dll, "libusb_control_transfer", &api.control_transfer, &missing);
    Find(dll, "libusb_set_auto_detach_kernel_driver", &api.set_auto_detach_kernel_driver, &missing);
    Find(dll, "libusb_claim_interface", &api.claim_interface, &missing);
    Find(dll, "libusb_release_interface", &api.release_interface, &missing);
    Find(dll, "libusb_set_interface_alt_setting", &api.set_interface_alt_setting, &missing);
    Find(dll, "libusb_strerror", &api.strerror, &missing);
    Find(dll, "libusb_alloc_transfer", &api.alloc_transfer, &missing);
    Find(dll, "libusb_free_transfer", &api.free_transfer, &missing);
    Find(dll, "libusb_submit_transfer", &api.submit_transfer, &missing);
    Find(dll, "libusb_cancel_transfer", &api.cancel_transfer, &missing);
    Find(dll, "libusb_clear_halt", &api.clear_halt, &missing);
    Find(dll, "libusb_handle_events_timeout_completed", &api.handle_events_timeout_completed,
         &missing);
    Find(dll, "libusb_interrupt_event_handler", &api.interrupt_event_handler, &missing);
    if (!missing.empty()) {
        *why = "libusb-1.0.dll lacks " + missing + " (libusb 1.0.21 or newer is needed)";
        FreeLibrary(dll);
        return nullptr;
    }
    // Kept loaded for the life of the process, like the driver that uses it.
    return &api;
}

}  // namespace kvs::usb
