// The spread of request round trips on each way against the simulated controller in this
// process: UDP, the pseudo terminal unpaced and paced as a 115200-baud line, and the simulated
// USB controller. The retransmission floor of a way must lie above the round trips a quick
// controller shows on a loaded host, or replies that are only late are asked for again; the
// link's own count of resends shows whether the floor held.
//
//   scripts/netns-run.sh build-bench/bench/linklib/linklib_rtt_spread [ROUND_TRIPS]
#include <kvsh_user.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/usb_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kComp[] = "\xd7\xe9\xbc\xfe\xb9\xdc\xc0\xed\xc6\xf7";  // "组件管理器"
const char kAttr[] = "\xd4\xcb\xd0\xd0\xd7\xb4\xcc\xac";          // "运行状态"

double Percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
}

void Measure(const char* way, KVS_HANDLE h, int n) {
    if (!h) {
        std::printf("%-28s cannot connect\n", way);
        return;
    }
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        if (!mKVS_GetAttrVal(h, kComp, kAttr)) {
            std::printf("%-28s request %d failed\n", way, i);
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    KVS_LINK_STATS st{};
    st.size = sizeof st;
    mKVS_GetLinkStats(h, &st);
    mKVS_Clear(h);
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    std::printf(
        "%-28s us: p50 %7.0f  p99 %7.0f  p99.9 %7.0f  max %7.0f   resent %llu of %d, "
        "retransmission after %.1f ms\n",
        way, Percentile(us, 0.5), Percentile(us, 0.99), Percentile(us, 0.999), us.back(),
        static_cast<unsigned long long>(st.retransmissions), n, st.rto_us / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    KVSGetKey("62719405");
    {
        auto device = devsim::Device::CreateDemo();
        if (!device->StartUdp("127.0.0.1", 30001)) return 1;
        Measure("UDP", mKVS_Initial_UDP(127, 0, 0, 1), n);
    }
    for (int baud : {0, 115200}) {
        devsim::Options options;
        options.pty_baud = baud;
        auto device = devsim::Device::CreateDemo(options);
        std::string path = device->StartPty();
        if (path.empty()) return 1;
        std::string init = path + ":115200-8-1-0";
        Measure(baud ? "serial, paced 115200 baud" : "serial (pseudo terminal)",
                mKVS_Initial_UART(init.data()), baud ? n / 10 : n);
    }
    {
        auto device = devsim::Device::CreateDemo();
        const std::string sock = "/tmp/kvs-rtt-spread-" + std::to_string(getpid()) + ".sock";
        devsim::UsbController usb(*device, sock);
        if (!usb.Plug()) return 1;
        setenv("KVSH_USB_SIM", sock.c_str(), 1);
        Measure("USB (simulated driver)", mKVS_Initial_USB(0), n);
    }
    return 0;
}
