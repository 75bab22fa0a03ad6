// The output pane under a flood: the program connected to the simulated controller, which
// sends monitor events at a fixed rate (10,000 a second unless told otherwise) for a number of
// seconds (60 unless told otherwise). Every ten seconds it prints
//
//   rss      - the process's resident memory (bounded: it must stop growing once the pane's
//              history is full)
//   delay    - from the moment the simulator's timetable sent an event to the paint of the
//              list that shows it as the newest line (median and largest of the period); the
//              events carry their number, so the simulator's clock dates them
//   input    - how long an event posted to the window waited before the window handled it
//              (median, 99th percentile, largest; a probe thread posts one every 20 ms)
//   lines    - lines the pane received and let go, events the simulator sent
//
// and at the end the CPU time used per second of flood and the time the export of the full pane
// takes. Uses the fixed UDP ports: run it
// through scripts/netns-run.sh (see README.md).
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/main_frame.h"
#include "app/output_bar.h"
#include "devsim/device.h"
#include "kvsh_user.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double RssMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A probe's event: when it was posted.
constexpr QEvent::Type kProbe = QEvent::Type(QEvent::User + 900);
class CProbeEvent : public QEvent {
  public:
    explicit CProbeEvent(Clock::time_point posted) : QEvent(kProbe), posted(posted) {}
    const Clock::time_point posted;
};

// Collects what the window sees: probe waits, and at each paint of the list the age of the
// newest flood event shown.
class CWatcher : public QObject {
  public:
    CWatcher(COutputBar* bar, Clock::time_point start, int rate)
        : m_bar(bar), m_start(start), m_rate(rate) {}
    std::vector<double> inputMs, delayMs;
    int paints = 0;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != kProbe) return QObject::event(e);
        inputMs.push_back(Ms(Clock::now() - static_cast<CProbeEvent*>(e)->posted));
        return true;
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint && m_bar->Model()->rowCount() > 0) {
            ++paints;
            const QString& text = m_bar->Model()->Line(0).text;
            const qsizetype at = text.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            const qint64 n = at < 0 ? 0 : text.mid(at + 1).toLongLong(&ok);
            if (ok && n > 0) {
                // Event n left on the timetable (n - 1) / rate seconds after the start.
                auto sent = m_start + std::chrono::nanoseconds((n - 1) * 1000000000LL / m_rate);
                delayMs.push_back(Ms(Clock::now() - sent));
            }
        }
        return QObject::eventFilter(watched, e);
    }

  private:
    COutputBar* m_bar;
    Clock::time_point m_start;
    int m_rate;
};
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    auto dev = devsim::Device::CreateDemo();
    std::string error;
    if (!dev->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "output_bench: %s\n", error.c_str());
        return 1;
    }
    KVSGetKey(dev->Key().c_str());
    CMainFrame frame;
    frame.SetSettleDelay(0);
    frame.resize(1280, 800);
    frame.show();
    LinkParams udp;
    udp.address = {127, 0, 0, 1};
    if (!frame.ConnectWith(udp)) {
        std::fprintf(stderr, "output_bench: connect failed\n");
        return 1;
    }
    COutputBar* bar = frame.OutputBar();
    bar->show();
    QCoreApplication::processEvents();

    const auto start = Clock::now();
    CWatcher watcher(bar, start, rate);
    bar->List()->viewport()->installEventFilter(&watcher);
    if (!dev->SetEventFlood(rate, "计数器-1.计数值", &error)) {
        std::fprintf(stderr, "output_bench: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread probe([&] {
        while (!stop) {
            QCoreApplication::postEvent(&watcher, new CProbeEvent(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const double cpuStart = CpuSeconds();

    std::printf("flood of %d events/s for %d s (platform %s, pane capacity %zu lines)\n", rate,
                seconds, qPrintable(QGuiApplication::platformName()), bar->Model()->Capacity());
    std::printf("%6s %9s %11s %11s %10s %10s %10s %10s %10s %10s\n", "t(s)", "rss(MiB)",
                "delay p50", "delay max", "input p50", "input p99", "input max", "received",
                "dropped", "sent");
    int period = 0;
    QTimer report;
    report.setInterval(10000);
    QObject::connect(&report, &QTimer::timeout, [&] {
        period += 10;
        std::vector<double> delay, input;
        std::swap(delay, watcher.delayMs);
        std::swap(input, watcher.inputMs);
        const COutputModel* model = bar->Model();
        const quint64 received =
            model->rowCount() ? model->Line(0).seq : 0;  // arrival number of the newest
        std::printf("%6d %9.1f %8.1f ms %8.1f ms %7.2f ms %7.2f ms %7.2f ms %10llu %10llu %10llu\n",
                    period, RssMiB(), Percentile(delay, 0.5), Percentile(delay, 1.0),
                    Percentile(input, 0.5), Percentile(input, 0.99), Percentile(input, 1.0),
                    static_cast<unsigned long long>(received),
                    static_cast<unsigned long long>(model->Dropped()),
                    static_cast<unsigned long long>(dev->EventFloodCount()));
        std::fflush(stdout);
        if (period >= seconds) app.quit();
    });
    report.start();
    app.exec();
    const double cpu = CpuSeconds() - cpuStart;
    stop = true;
    probe.join();
    dev->SetEventFlood(0);
    std::printf("paints %d; CPU %.2f s per second of flood (program and simulator together)\n",
                watcher.paints, cpu / seconds);
    // The export of a full pane: the pane's own share on the user-interface thread (copying
    // the lines) and the whole, until the file is written.
    QTemporaryDir dir;
    for (auto format : {COutputBar::ExportFormat::Csv, COutputBar::ExportFormat::Json}) {
        const bool csv = format == COutputBar::ExportFormat::Csv;
        bool ok = false;
        QObject::connect(bar, &COutputBar::ExportFinished, &app, [&](bool done) {
            ok = done;
            app.quit();
        });
        const auto begin = Clock::now();
        bar->Export(dir.filePath(csv ? "lines.csv" : "lines.json"), format);
        const double started = Ms(Clock::now() - begin);
        app.exec();
        QObject::disconnect(bar, &COutputBar::ExportFinished, &app, nullptr);
        std::printf("export of %d lines to %s: %.0f ms on the window's thread, %.0f ms in all%s\n",
                    bar->Model()->rowCount(), csv ? "CSV" : "JSON", started,
                    Ms(Clock::now() - begin), ok ? "" : " (failed)");
    }
    KVS_Clear();
    return 0;
}
