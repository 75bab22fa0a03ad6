// The traffic pane at full rate: a worker thread makes GetAttrVal requests against the
// simulated controller in this process (UDP on loopback) paced at a fixed rate (2,000 a second
// unless told otherwise) for a number of seconds (5 unless told otherwise), twice in the same
// run: once with the pane closed, once with it open (observing, in a shown window, the event
// loop running on the main thread). For each phase it prints
//
//   rate     - requests the worker completed per second (the pacing's target is the rate)
//   rtt      - each request's time in the worker's call: median, 99th percentile
//   rows     - pairs the pane's table holds at the end, and pairs lost on the way
//   input    - how long a probe posted to the window every 20 ms waited (median, largest)
//   cpu      - the process's CPU seconds per second of the phase
//
// and the ratios open / closed of the median and 99th percentile round trips. Uses the fixed
// UDP ports: run it through scripts/netns-run.sh (see README.md).
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device/device.h"
#include "devsim/device.h"
#include "traffic/traffic_feed.h"
#include "traffic/traffic_model.h"
#include "traffic/traffic_pane.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr QEvent::Type kProbe = QEvent::Type(QEvent::User + 901);
class CProbeEvent : public QEvent {
  public:
    explicit CProbeEvent(Clock::time_point posted) : QEvent(kProbe), posted(posted) {}
    const Clock::time_point posted;
};

class CProbeSink : public QObject {
  public:
    std::vector<double> waitsMs;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != kProbe) return QObject::event(e);
        waitsMs.push_back(Ms(Clock::now() - static_cast<CProbeEvent*>(e)->posted));
        return true;
    }
};

struct Phase {
    double rate = 0, rttMedian = 0, rttP99 = 0, inputMedian = 0, inputMax = 0, cpu = 0;
    int rows = 0;
    uint64_t lost = 0;
    int failed = 0;
};

// Runs the paced requests for seconds while the event loop runs; pane null: closed.
Phase Run(CKvsDevice& device, CTrafficPane* pane, int rate, int seconds) {
    if (pane) {
        pane->Model().Clear();
        pane->SetObserving(true);
    }
    CProbeSink sink;
    std::atomic<bool> done{false};
    std::vector<double> rtts;
    int failed = 0;
    const double cpu0 = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::thread worker([&] {
        const auto period = std::chrono::nanoseconds(1000000000LL / rate);
        const int total = rate * seconds;
        rtts.reserve(size_t(total));
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + period * i);
            const Clock::time_point t = Clock::now();
            DeviceResult<QString> r =
                device.GetAttrVal(QStringLiteral("计数器-1"), QStringLiteral("计数值"));
            rtts.push_back(Ms(Clock::now() - t));
            if (!r.Ok()) ++failed;
        }
        done = true;
    });
    std::thread prober([&] {
        while (!done) {
            QCoreApplication::postEvent(&sink, new CProbeEvent(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    prober.join();
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    Phase p;
    if (pane) {
        // Let the last batch arrive, then stop observing (which delivers what is queued).
        const Clock::time_point settle = Clock::now();
        while (Ms(Clock::now() - settle) < 3 * CTrafficFeed::kFlushMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pane->SetObserving(false);
        p.rows = pane->Model().KeptCount();
        for (int r = 0; r < pane->Model().rowCount(); ++r)
            if (pane->Model().Event(r).kind == TTrafficEvent::Kind::Lost)
                p.lost += pane->Model().Event(r).lost;
    }
    QCoreApplication::processEvents();
    p.rate = double(rtts.size()) / elapsed;
    p.rttMedian = Percentile(rtts, 0.5);
    p.rttP99 = Percentile(rtts, 0.99);
    p.inputMedian = Percentile(sink.waitsMs, 0.5);
    p.inputMax = Percentile(sink.waitsMs, 1.0);
    p.cpu = (CpuSeconds() - cpu0) / elapsed;
    p.failed = failed;
    return p;
}

void Print(const char* name, const Phase& p) {
    std::printf(
        "%-7s rate %7.0f/s  rtt median %.3f ms  p99 %.3f ms  rows %6d  lost %llu  "
        "input median %.2f ms  max %.2f ms  cpu %.2f s/s  failed %d\n",
        name, p.rate, p.rttMedian, p.rttP99, p.rows, (unsigned long long)p.lost, p.inputMedian,
        p.inputMax, p.cpu, p.failed);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;

    auto sim = devsim::Device::CreateDemo();
    std::string error;
    if (!sim->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    KVSGetKey(sim->Key().c_str());
    CKvsDevice device;
    if (!device.OpenUdp({127, 0, 0, 1})) {
        std::fprintf(stderr, "cannot open UDP\n");
        return 1;
    }
    CTrafficPane pane(device);
    pane.resize(1000, 500);
    pane.show();

    std::printf("%d requests a second for %d s, %d rounds of closed / open\n", rate, seconds,
                rounds);
    std::vector<double> ratioMedian, ratioP99;
    for (int round = 0; round < rounds; ++round) {
        const Phase closed = Run(device, nullptr, rate, seconds);
        const Phase open = Run(device, &pane, rate, seconds);
        Print("closed", closed);
        Print("open", open);
        ratioMedian.push_back(open.rttMedian / closed.rttMedian);
        ratioP99.push_back(open.rttP99 / closed.rttP99);
        std::printf("ratio open/closed: rtt median %.3f  p99 %.3f  rows/requests %.4f\n",
                    ratioMedian.back(), ratioP99.back(), double(open.rows) / (open.rate * seconds));
    }
    device.Close();
    return 0;
}
