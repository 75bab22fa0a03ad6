// The real driver: libusb-1.0, called through the table of usb_libusb_api.h. Transfers are
// asynchronous libusb transfers completed on one event-handling thread per opened device.
// Without libusb (Windows without libusb-1.0.dll) the driver lists no devices and says why
// once.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "gbk.h"
#include "kvsh_user.h"
#include "log.h"
#include "usb_driver.h"
#include "usb_libusb_api.h"

namespace kvs::usb {

namespace {

// Every libusb status not named here, such as a stall or an overflow, becomes kError.
XferStatus MapStatus(libusb_transfer_status s) {
    switch (s) {
        case LIBUSB_TRANSFER_COMPLETED:
            return XferStatus::kDone;
        case LIBUSB_TRANSFER_CANCELLED:
            return XferStatus::kCancelled;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return XferStatus::kNoDevice;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return XferStatus::kTimedOut;
        default:
            return XferStatus::kError;
    }
}

// Threading: transfers complete on events_; mu_ guards pending_. Lock order: mu_, then the
// transfer's own lock.
class LibusbDeviceIo final : public UsbDeviceIo {
  public:
    // The event thread starts at once and runs until the destructor sets stop_. Each Done callback
    // of this device's transfers runs on it.
    LibusbDeviceIo(const LibusbApi* api, libusb_context* ctx, libusb_device_handle* h)
        : api_(api), ctx_(ctx), h_(h) {
        events_ = std::thread([this] {
            while (!stop_.load()) {
                // 100000 µs is 0.1 s, so stop_ is checked again at least that often even if
                // nothing wakes the handler.
                timeval tv{0, 100000};
                api_->handle_events_timeout_completed(ctx_, &tv, nullptr);
            }
        });
    }

    // Pending transfers are cancelled and drained before stop_ is set. Done, which empties
    // pending_, only runs on the event thread, so stopping that thread first would leave the wait
    // below hanging.
    ~LibusbDeviceIo() override {
        {
            std::unique_lock<std::mutex> lock(mu_);
            for (UsbXfer* x : pending_)
                api_->cancel_transfer(static_cast<libusb_transfer*>(x->driver_data));
            // The wait releases mu_, so Done can take it to erase each cancelled transfer and
            // notify when the set is empty.
            drained_.wait(lock, [this] { return pending_.empty(); });
        }
        stop_.store(true);
        // This wakes a handle_events call sleeping in its 0.1 s timeout, so the join does not wait
        // for it.
        api_->interrupt_event_handler(ctx_);
        events_.join();
        // claimed_ stays -1 until a claim succeeds, and only the last claimed interface is
        // released.
        if (claimed_ >= 0) api_->release_interface(h_, claimed_);
        api_->close(h_);
    }

    int Control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                uint8_t* data, uint16_t length, unsigned timeout_ms) override {
        const int r = api_->control_transfer(h_, request_type, request, value, index, data, length,
                                             timeout_ms);
        // Every negative libusb error becomes -1; otherwise r is the number of bytes moved.
        return r < 0 ? -1 : r;
    }

    bool ClaimInterface(uint8_t number, uint8_t alternate) override {
        // With auto-detach, libusb detaches a kernel driver bound to the interface on claim and
        // reattaches it on release. The result is ignored.
        api_->set_auto_detach_kernel_driver(h_, 1);
        const int r = api_->claim_interface(h_, number);
        if (r != 0) {
            std::fprintf(stderr, "KVSH_User: cannot claim USB interface %u: %s\n", number,
                         api_->strerror(r));
            return false;
        }
        // claimed_ is set before the alternate setting, so the interface is still released when
        // the alternate setting fails.
        claimed_ = number;
        return alternate == 0 || api_->set_interface_alt_setting(h_, number, alternate) == 0;
    }

    // A timeout of 0 gives the transfer no libusb time limit. It ends only on completion,
    // cancellation or error.
    bool Submit(UsbXfer* x) override {
        libusb_transfer* t = api_->alloc_transfer(0);
        if (!t) return false;
        if (x->interrupt)
            libusb_fill_interrupt_transfer(t, h_, x->endpoint, x->buffer,
                                           static_cast<int>(x->length), &Done, this, 0);
        else
            libusb_fill_bulk_transfer(t, h_, x->endpoint, x->buffer, static_cast<int>(x->length),
                                      &Done, this, 0);
        // mu_ is held across arming, inserting and submitting, so Done for t, which takes mu_,
        // cannot run before x is in pending_. A failed submit is undone under the same lock.
        std::lock_guard<std::mutex> lock(mu_);
        x->driver_data = t;
        x->Arm();
        pending_.insert(x);
        if (api_->submit_transfer(t) != 0) {
            pending_.erase(x);
            x->driver_data = nullptr;
            x->Disarm();
            api_->free_transfer(t);
            return false;
        }
        return true;
    }

    // The pending_ check matters because once Done has run, t is freed and driver_data is null.
    // The cancellation itself completes later through Done.
    void Cancel(UsbXfer* x) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (pending_.count(x)) api_->cancel_transfer(static_cast<libusb_transfer*>(x->driver_data));
    }

    // Cancelling is asynchronous and the result is never checked, so this returns true. The
    // cancelled transfers report through Done afterwards.
    bool AbortPipe(uint8_t ep) override {
        std::lock_guard<std::mutex> lock(mu_);
        for (UsbXfer* x : pending_)
            if (x->endpoint == ep)
                api_->cancel_transfer(static_cast<libusb_transfer*>(x->driver_data));
        return true;
    }

    bool ResetPipe(uint8_t ep) override { return api_->clear_halt(h_, ep) == 0; }

  private:
    // Runs on the event thread (inside libusb_handle_events).
    static void LIBUSB_CALL Done(libusb_transfer* t) {
        auto* io = static_cast<LibusbDeviceIo*>(t->user_data);
        const XferStatus st = MapStatus(t->status);
        // A negative actual length is taken as 0 bytes.
        const size_t actual = t->actual_length > 0 ? static_cast<size_t>(t->actual_length) : 0;
        std::lock_guard<std::mutex> lock(io->mu_);
        // pending_ is keyed by UsbXfer*, so the record owning t is found by scanning. t is freed
        // even if no record matches.
        for (auto it = io->pending_.begin(); it != io->pending_.end(); ++it) {
            UsbXfer* x = *it;
            if (x->driver_data != t) continue;
            io->pending_.erase(it);
            x->driver_data = nullptr;
            x->Complete(st, actual);
            break;
        }
        io->api_->free_transfer(t);
        // The destructor waits on this.
        if (io->pending_.empty()) io->drained_.notify_all();
    }

    const LibusbApi* api_;
    libusb_context* ctx_;
    libusb_device_handle* h_;
    int claimed_ = -1;
    std::thread events_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable drained_;
    // This holds the submitted transfers not yet completed. While a record is in the set, its
    // driver_data points to its live libusb_transfer.
    std::set<UsbXfer*> pending_;
};

class LibusbDriverImpl final : public UsbDriver {
  public:
    // If libusb cannot be loaded or initialised, ctx_ stays null. Enumerate then lists nothing and
    // Open returns null.
    LibusbDriverImpl() {
        std::string why;
        api_ = LoadLibusb(&why);
        if (!api_) {
            // The driver is made once per process, so this is said once.
            std::fprintf(stderr, "KVSH_User: USB is not available: %s\n", why.c_str());
            Log(KVS_LEVEL_ERROR, TextId::kUsbUnavailable, Utf8ToGbk(why).c_str());
            return;
        }
        if (api_->init(&ctx_) != 0) ctx_ = nullptr;
    }

    std::vector<UsbDeviceId> Enumerate() override {
        std::vector<UsbDeviceId> ids;
        if (!ctx_) return ids;
        libusb_device** list = nullptr;
        const auto n = api_->get_device_list(ctx_, &list);
        // decltype(+n) is the promoted type of n. A negative count from a failed listing skips the
        // loop.
        for (decltype(+n) i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            // An unreadable device is still listed, as 0/0, so each id keeps the same position as
            // in the libusb list that Open indexes.
            if (api_->get_device_descriptor(list[i], &d) != 0) d.idVendor = d.idProduct = 0;
            ids.push_back({d.idVendor, d.idProduct});
        }
        if (list) api_->free_device_list(list, 1);
        return ids;
    }

    // The device list is fetched again here, so position refers to the bus order at this call.
    std::unique_ptr<UsbDeviceIo> Open(size_t position) override {
        if (!ctx_) return nullptr;
        libusb_device** list = nullptr;
        const auto n = api_->get_device_list(ctx_, &list);
        libusb_device_handle* h = nullptr;
        if (n > 0 && position < static_cast<size_t>(n)) {
            libusb_device* dev = list[position];
            const int r = api_->open(dev, &h);
            if (r == LIBUSB_ERROR_ACCESS)
                std::fprintf(
                    stderr,
                    "KVSH_User: no permission to open USB device %03u/%03u; install the udev "
                    "rule 60-korvessa.rules (see the README)\n",
                    api_->get_bus_number(dev), api_->get_device_address(dev));
            // Any failure, including the access error reported above, gives no device.
            if (r != 0) h = nullptr;
        }
        // The list is freed with unref set; an opened handle keeps its own reference to the
        // device.
        if (list) api_->free_device_list(list, 1);
        if (!h) return nullptr;
        return std::make_unique<LibusbDeviceIo>(api_, ctx_, h);
    }

  private:
    const LibusbApi* api_ = nullptr;
    libusb_context* ctx_ = nullptr;
};

}  // namespace

// The first call builds the driver and every later call shares it. Function-local static
// initialisation is thread-safe.
std::shared_ptr<UsbDriver> LibusbDriver() {
    // One context for the life of the process; never destroyed, so that no static destructor
    // runs libusb_exit under a connection that is still open at exit.
    static auto* driver = new std::shared_ptr<UsbDriver>(std::make_shared<LibusbDriverImpl>());
    return *driver;
}

}  // namespace kvs::usb
