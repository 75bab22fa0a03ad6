// Live values timing against the simulated controller.
//
//   udp     - the large configuration (120 boxes, 240 links) drawn whole in an offscreen view,
//             every visible slot refreshed over loopback UDP: the window thread's CPU time per
//             second of wall time, and the time from a value's change on the simulator to the
//             view's painting of it (median and slowest of N changes)
//   serial  - 64 slots over a pseudo terminal the simulator paces at 115200 baud: refreshes a
//             second
//
// The UDP part uses the fixed ports: run it through scripts/netns-run.sh.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/device.h"
#include "devsim/device.h"
#include "diagram/korvessa_view.h"
#include "kvsh_user.h"
#include "model/device_model.h"
#include "model/live_plan.h"
#include "model/live_values.h"

namespace {
class CQuietDevice : public CKvsDevice {
  public:
    void Log(LogLevel, const QString&) override {}
};

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Notes the time of every painting of the view.
class CPaintClock : public QObject {
  public:
    QElapsedTimer* clock = nullptr;
    qint64 lastPaint = -1;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) lastPaint = clock->nsecsElapsed();
        return false;
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Silence(void*, unsigned, uintptr_t, intptr_t) {}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int changes = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    KVS_RegistInfoPostFunc(&Silence);

    // --- UDP: 240 slots at ten refreshes a second -------------------------------------------
    auto sim = devsim::Device::CreateLargeDemo();
    std::string error;
    if (!sim->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "live_bench: %s\n", error.c_str());
        return 1;
    }
    KVSGetKey(sim->Key().c_str());
    CQuietDevice device;
    if (!device.OpenUdp({127, 0, 0, 1})) return 1;
    CDeviceModel model(device);
    model.SetConnected(true);
    CKorvessaView view(model);
    view.resize(1700, 1300);  // the whole 1600 x 1200 diagram in view
    view.show();
    const DeviceResult<QByteArray> tree = device.ComponentTree();
    QString instances;
    for (const TTreeEntry& e : ParseComponentTree(tree.value).entries)
        if (!e.IsType()) instances += e.name + ';';
    view.LoadDiagram(instances);
    CLiveValues live(model);
    view.SetLiveValues(&live);
    live.SetActive(true);
    const QStringList names = live.Names();
    Spin(1000);

    // The window thread's CPU over ten seconds of refreshing.
    const int refreshesBefore = live.Refreshes();
    const double cpu0 = ThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    Spin(10000);
    const double cpuPercent = 100.0 * (ThreadCpuMs() - cpu0) / double(wall.elapsed());
    const double rate = (live.Refreshes() - refreshesBefore) * 1000.0 / double(wall.elapsed());

    // Latency: a value changed on the simulator, until the view paints after its change.
    QString changed;
    for (const QString& name : names) {
        const QString c = name.section('.', 0, 0), a = name.section('.', 1);
        if (sim->SetValue(c.toStdString(), a.toStdString(), "7")) {
            changed = name;
            break;
        }
    }
    QElapsedTimer clock;
    clock.start();
    CPaintClock paints;
    paints.clock = &clock;
    view.viewport()->installEventFilter(&paints);
    std::vector<double> latencies;
    qint64 seenAt = -1;
    QObject::connect(&live, &CLiveValues::ValuesChanged, [&](const QStringList& n) {
        if (n.contains(changed)) seenAt = clock.nsecsElapsed();
    });
    for (int i = 0; i < changes && !changed.isEmpty(); ++i) {
        Spin(37 + (i * 53) % 100);  // changes fall anywhere in the refresh period
        seenAt = -1;
        const QString c = changed.section('.', 0, 0), a = changed.section('.', 1);
        const qint64 t0 = clock.nsecsElapsed();
        sim->SetValue(c.toStdString(), a.toStdString(), std::to_string(i % 2 ? 7 : 8));
        QElapsedTimer limit;
        limit.start();
        while ((seenAt < 0 || paints.lastPaint < seenAt) && limit.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        if (seenAt >= 0 && paints.lastPaint >= seenAt)
            latencies.push_back((paints.lastPaint - t0) / 1e6);
    }
    std::printf("udp: %lld slots, %.1f refreshes/s, window thread %.2f %% of one core\n",
                static_cast<long long>(names.size()), rate, cpuPercent);
    std::printf("udp: change to paint (%s) median %.1f ms, slowest %.1f ms, %zu of %d changes\n",
                changed.toUtf8().constData(), Median(latencies),
                latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()),
                latencies.size(), changes);
    view.SetLiveValues(nullptr);
    live.SetActive(false);
    device.Close();
    sim.reset();

    // --- serial: 64 slots at 115200 baud --------------------------------------------------
    devsim::Options options;
    options.pty_baud = 115200;
    auto paced = devsim::Device::CreateLargeDemo(options);
    const std::string path = paced->StartPty("", &error);
    if (path.empty()) {
        std::fprintf(stderr, "live_bench: no pseudo terminal: %s\n", error.c_str());
        return 1;
    }
    CQuietDevice serial;
    const QString link = QString::fromStdString(path) + QStringLiteral(":115200-8-1-无校验");
    if (!serial.OpenSerial(link)) return 1;
    CDeviceModel serialModel(serial);
    serialModel.SetConnected(true);
    CLiveValues serialLive(serialModel);
    serialLive.SetLink(LinkWay::Serial, SerialBaud(link));
    serialLive.SetNames(names.mid(0, 64));
    serialLive.SetActive(true);
    Spin(2000);
    const int before = serialLive.Refreshes();
    wall.restart();
    Spin(10000);
    std::printf("serial 115200: %d slots, %.2f refreshes/s (period %d ms), %s\n", 64,
                (serialLive.Refreshes() - before) * 1000.0 / double(wall.elapsed()),
                serialLive.PeriodMs(), serialLive.Silent() ? "silent" : "answering");
    serialLive.SetActive(false);
    serial.Close();
    return 0;
}
