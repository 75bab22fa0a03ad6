// Diagram timing against the simulated controller.
//
//   load     - CKorvessaView::LoadDiagram of the large configuration (120 components, 120
//              links) over loopback UDP
//   bare     - the same requests, in the same order, made directly with the link library
//   repaint  - one full offscreen painting of the whole 1600 x 1200 diagram
//   paced    - connect (open, tree, running state) + LoadDiagram over a pseudo terminal paced
//              at 115200 baud, for the demo and for the large configuration
//   lossy    - connect + LoadDiagram of the large configuration over loopback UDP, fault-free
//              and with the simulator dropping 5 % of its replies
//
// load and bare are interleaved so that both see the same machine; medians of N runs (the
// repaint also its slowest run). The UDP part uses the fixed ports: run it through
// scripts/netns-run.sh.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/device.h"
#include "device/gbk_text.h"
#include "devsim/device.h"
#include "diagram/korvessa_view.h"
#include "kvsh_records.h"
#include "kvsh_user.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Request {
    int command;
    QByteArray a, b;
    int count = 0;  // the names of a batch read
};

// The program's device layer, keeping the requests it makes.
// With refuseBatches it refuses every batch read without sending it: the diagram is then read
// one value at a time, as before batch reads.
class CRecordingDevice : public CKvsDevice {
  public:
    std::vector<Request> made;
    bool record = false;
    bool refuseBatches = false;
    void Log(LogLevel, const QString&) override {}  // keep the log out of the measurement

  protected:
    void Keep(int command, const QString& a, const QString& b = QString(), int count = 0) {
        if (record) made.push_back({command, ToGbk(a), ToGbk(b), count});
    }
    DeviceResult<QString> DoGetBatchAttrVal(const QString& names, int count) override {
        if (refuseBatches) {
            DeviceResult<QString> r;
            r.outcome = DeviceOutcome::Refused;
            r.status = 1;
            return r;
        }
        return Keep(18, names, QString(), count), CKvsDevice::DoGetBatchAttrVal(names, count);
    }
    DeviceResult<QByteArray> DoComponentTree() override {
        return Keep(1, QString()), CKvsDevice::DoComponentTree();
    }
    DeviceResult<QByteArray> DoComponentAttrInfo(const QString& c) override {
        return Keep(2, c), CKvsDevice::DoComponentAttrInfo(c);
    }
    DeviceResult<QByteArray> DoAttrInfo(const QString& c, const QString& a) override {
        return Keep(3, c, a), CKvsDevice::DoAttrInfo(c, a);
    }
    DeviceResult<QByteArray> DoComponentSlotInfo(const QString& c) override {
        return Keep(12, c), CKvsDevice::DoComponentSlotInfo(c);
    }
    DeviceResult<QString> DoGetAttrVal(const QString& c, const QString& a) override {
        return Keep(4, c, a), CKvsDevice::DoGetAttrVal(c, a);
    }
    DeviceResult<QString> DoGetAttrRealVal(const QString& c, const QString& a) override {
        return Keep(5, c, a), CKvsDevice::DoGetAttrRealVal(c, a);
    }
    DeviceResult<QString> DoGetAttributeLink(const QString& c, const QString& a) override {
        return Keep(6, c, a), CKvsDevice::DoGetAttributeLink(c, a);
    }
    DeviceResult<QString> DoAddNewComponent(const QString& t, const QString& s) override {
        return Keep(10, t, s), CKvsDevice::DoAddNewComponent(t, s);
    }
};

bool Bare(const std::vector<Request>& requests) {
    bool ok = true;
    for (const Request& r : requests) {
        const char *a = r.a.constData(), *b = r.b.constData();
        switch (r.command) {
            case 1:
                ok = KVS_GetComponentTree() && ok;
                break;
            case 12:
                ok = KVS_GetComponentSlotInfo(a) && ok;
                break;
            case 4:
                ok = KVS_GetAttrVal(a, b) && ok;
                break;
            case 5:
                ok = KVS_GetAttrRealVal(a, b) && ok;
                break;
            case 18:
                ok = KVS_GetBatchAttrVal(a, r.count) && ok;
                break;
            default:
                std::fprintf(stderr, "diagram_bench: unexpected command %d\n", r.command);
                return false;
        }
    }
    return ok;
}

QString Instances(devsim::Device& dev) {
    QString list;
    for (const std::string& c : dev.ListComponents())
        if (c != "组件管理器") list += QString::fromStdString(c) + ';';
    return list;
}

// The instance list of a component-tree reply, as the tree builds it.
QString InstancesOf(const QByteArray& reply) {
    QString list;
    KVS_RECORD_ITER it;
    KVS_RecordsBegin(&it, reinterpret_cast<const T_MSG_HEAD*>(reply.constData()));
    KVS_RECORD rec;
    while (KVS_RecordsNext(&it, &rec))
        if (rec.kind == KVS_KIND_INSTANCE)
            if (const char* name = KVS_RecordText(&rec, 0)) list += FromGbk(name) + ';';
    return list;
}

void Silence(void*, unsigned, uintptr_t, intptr_t) {}

// The frame bytes of every request and reply, both ways, and those of the slot-info requests
// (command 12) among them.
std::atomic<long long> g_lineBytes{0}, g_slotBytes{0};
void CountBytes(const KVS_TRAFFIC_EVENT* e, void*) {
    const long long bytes = e->request_frame_length + e->reply_frame_length;
    g_lineBytes += bytes;
    if (e->cmd == 12) g_slotBytes += bytes;
}

// Connect + LoadDiagram over a paced pseudo terminal; returns ms and the number of requests.
// lineMs: the time the line needs for the frame bytes exchanged (ten bits per byte).
bool Paced(bool large, bool batches, int baud, double* ms, size_t* requests, size_t* items,
           double* lineMs) {
    devsim::Options options;
    options.pty_baud = baud;
    auto sim =
        large ? devsim::Device::CreateLargeDemo(options) : devsim::Device::CreateDemo(options);
    std::string error;
    const std::string path = sim->StartPty("", &error);
    if (path.empty()) {
        std::fprintf(stderr, "diagram_bench: no pseudo terminal: %s\n", error.c_str());
        return false;
    }
    CRecordingDevice device;
    device.refuseBatches = !batches;
    device.SetKey(QString::fromStdString(sim->Key()));
    CDeviceModel model(device);
    CKorvessaView view(model);
    device.record = true;
    KVS_RegistTrafficObserver(&CountBytes, nullptr);
    g_lineBytes = 0;
    g_slotBytes = 0;
    const auto t0 = Clock::now();
    if (!device.OpenSerial(QString::fromStdString(path) +
                           QStringLiteral(":%1-8-1-无校验").arg(baud)))
        return false;
    const DeviceResult<QByteArray> tree = device.ComponentTree();
    view.LoadDiagram(InstancesOf(tree.value));
    const bool ok =
        tree.Ok() &&
        device.GetAttrVal(QStringLiteral(KVS_COMPONENT_MANAGER), QStringLiteral(KVS_ATTR_RUN_STATE))
            .Ok();
    *ms = Ms(Clock::now() - t0);
    KVS_UnregistTrafficObserver();
    *lineMs = double(g_lineBytes) * 10 * 1000 / baud;
    *requests = device.made.size();
    *items = view.Items().size();
    device.Close();
    return ok;
}
// Connect (open, tree, running state) + LoadDiagram over loopback UDP on a connection of its
// own; returns ms and the number of items drawn.
bool ConnectAndLoad(const std::string& key, double* ms, size_t* items) {
    CRecordingDevice device;
    device.SetKey(QString::fromStdString(key));
    CDeviceModel model(device);
    CKorvessaView view(model);
    const auto t0 = Clock::now();
    if (!device.OpenUdp({127, 0, 0, 1})) return false;
    const DeviceResult<QByteArray> tree = device.ComponentTree();
    if (tree.Ok()) view.LoadDiagram(InstancesOf(tree.value));
    const bool ok =
        tree.Ok() &&
        device.GetAttrVal(QStringLiteral(KVS_COMPONENT_MANAGER), QStringLiteral(KVS_ATTR_RUN_STATE))
            .Ok();
    *ms = Ms(Clock::now() - t0);
    *items = view.Items().size();
    device.Close();
    return ok;
}

// The lossy part: lossyRuns connects + loads with 5 % of the replies dropped, beside as many
// fault-free ones; each lossy run must draw the whole diagram within twice the fault-free
// median plus one second.
bool Lossy(devsim::Device& sim, size_t wholeItems, int lossyRuns) {
    std::vector<double> clean;
    for (int i = 0; i < lossyRuns; ++i) {
        double ms = 0;
        size_t items = 0;
        if (!ConnectAndLoad(sim.Key(), &ms, &items) || items != wholeItems) {
            std::fprintf(stderr, "diagram_bench: a fault-free connect + load failed\n");
            return false;
        }
        clean.push_back(ms);
    }
    const double bound = 2 * Median(clean) + 1000;
    std::printf("lossy UDP, 120 + 120: fault-free connect + LoadDiagram median %8.1f ms\n",
                Median(clean));
    devsim::Faults faults;
    std::string error;
    if (!devsim::Faults::Parse("drop=0.05", &faults, &error)) {
        std::fprintf(stderr, "diagram_bench: %s\n", error.c_str());
        return false;
    }
    sim.SetFaults(faults);
    int whole = 0, inTime = 0;
    double slowest = 0;
    for (int i = 0; i < lossyRuns; ++i) {
        double ms = 0;
        size_t items = 0;
        const bool ok = ConnectAndLoad(sim.Key(), &ms, &items) && items == wholeItems;
        whole += ok;
        inTime += ok && ms <= bound;
        slowest = std::max(slowest, ms);
        std::printf("  drop=0.05 run %2d: %8.1f ms, %zu of %zu items%s\n", i + 1, ms, items,
                    wholeItems, ok ? "" : " (incomplete)");
    }
    sim.SetFaults(devsim::Faults{});
    std::printf(
        "lossy UDP, drop=0.05: %d/%d whole, %d/%d within 2 x fault-free + 1 s (%.1f ms); "
        "slowest %.1f ms = %.2f x the fault-free median\n",
        whole, lossyRuns, inTime, lossyRuns, bound, slowest, slowest / Median(clean));
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    KVS_RegistInfoPostFunc(&Silence);

    auto sim = devsim::Device::CreateLargeDemo();
    std::string error;
    if (!sim->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "diagram_bench: %s\n", error.c_str());
        return 1;
    }
    CRecordingDevice device;
    device.SetKey(QString::fromStdString(sim->Key()));
    if (!device.OpenUdp({127, 0, 0, 1})) return 1;
    CDeviceModel model(device);
    CKorvessaView view(model);
    const QString instances = Instances(*sim);

    device.record = true;
    view.LoadDiagram(instances);
    device.record = false;
    const std::vector<Request> requests = device.made;
    int boxes = 0, links = 0;
    for (const auto& item : view.Items()) (item->AsBox() ? boxes : links)++;

    device.refuseBatches = true;
    device.record = true;
    device.made.clear();
    view.LoadDiagram(instances);
    device.record = false;
    const size_t singleRequests = device.made.size();

    std::vector<double> load, bare, single;
    for (int i = 0; i < runs; ++i) {
        device.refuseBatches = false;
        auto t0 = Clock::now();
        view.LoadDiagram(instances);
        auto t1 = Clock::now();
        if (!Bare(requests)) {
            std::fprintf(stderr, "diagram_bench: bare requests failed\n");
            return 1;
        }
        auto t2 = Clock::now();
        device.refuseBatches = true;
        view.LoadDiagram(instances);
        auto t3 = Clock::now();
        load.push_back(Ms(t1 - t0));
        bare.push_back(Ms(t2 - t1));
        single.push_back(Ms(t3 - t2));
    }
    device.refuseBatches = false;

    std::printf(
        "diagram: %d boxes, %d links, %zu requests per LoadDiagram (%zu one value at a "
        "time), %d runs\n",
        boxes, links, requests.size(), singleRequests, runs);
    std::printf("load    median %8.2f ms\n", Median(load));
    std::printf("bare    median %8.2f ms\n", Median(bare));
    std::printf("single  median %8.2f ms (one value at a time)\n", Median(single));
    std::printf("load / bare    %8.3f (goal: at most 1.3)\n", Median(load) / Median(bare));
    std::printf("load / single  %8.3f (goal: at most 1)\n", Median(load) / Median(single));
    device.Close();
    if (!Lossy(*sim, size_t(boxes + links), 10)) return 1;
    sim.reset();  // the simulator's threads would compete with the painting on the pinned CPU

    QImage image(1600, 1200, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paint;
    double first = 0;
    for (int i = 0; i <= std::max(runs, 50); ++i) {
        auto t0 = Clock::now();
        QPainter p(&image);
        view.PaintDiagram(p, QRect(0, 0, 1600, 1200));
        p.end();
        // The first painting loads the fonts and lays out every text once.
        (i == 0 ? first : paint.emplace_back()) = Ms(Clock::now() - t0);
    }
    image.save(QStringLiteral("/tmp/kvs-diagram-bench.png"));

    std::printf(
        "repaint median %6.2f ms, slowest %6.2f ms, fastest %6.2f ms, first %6.2f ms (goal: at "
        "most 16 ms)\n",
        Median(paint), *std::max_element(paint.begin(), paint.end()),
        *std::min_element(paint.begin(), paint.end()), first);

    double pacedBatch = 0, pacedSingle = 0;
    for (bool large : {false, true}) {
        for (bool batches : {true, false}) {
            double ms = 0, lineMs = 0;
            size_t made = 0, items = 0;
            if (!Paced(large, batches, 115200, &ms, &made, &items, &lineMs)) {
                std::fprintf(stderr, "diagram_bench: paced %s failed\n", large ? "large" : "demo");
                return 1;
            }
            std::printf(
                "paced 115200 baud, %s, %s: connect + LoadDiagram %8.1f ms, %zu requests, "
                "%zu items; the bytes need %.1f ms on the line (x %.2f)\n",
                large ? "120 + 120" : "demo", batches ? "batch reads" : "one at a time", ms, made,
                items, lineMs, ms / lineMs);
            if (large) (batches ? pacedBatch : pacedSingle) = ms;
            if (large && batches)
                std::printf("  of the bytes, the slot-info requests' %lld of %lld (%.0f %%)\n",
                            g_slotBytes.load(), g_lineBytes.load(),
                            100.0 * double(g_slotBytes) / double(g_lineBytes));
        }
    }
    std::printf("paced 120 + 120, batch reads / one at a time %8.3f\n", pacedBatch / pacedSingle);
    return 0;
}
