// Property-grid fill timing against a simulated controller: a user-defined component whose
// script declares attributes, 40 attributes in all.
//
//   request - the grid's one request alone: the component's attribute info (command 2)
//   fill    - CPropertyViewBar::ShowComponent of that component (forced), the request included,
//             then the events it left (layout of the rows and their buttons) processed
//
// Medians of N interleaved runs; prints fill against the goal 1.2 x request + 5 ms as a ratio
// (at most 1 meets it). Uses the fixed UDP ports: run it through scripts/netns-run.sh.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "browser/property_view_bar.h"
#include "device/device.h"
#include "devsim/device.h"
#include "model/device_model.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 51;

    auto dev = devsim::Device::CreateEmpty();
    const std::string name = dev->AddComponent("用户自定义组件");
    // The type brings four attributes of its own; the script declares the other 36, of the
    // kinds the grid shows (numbers as free text).
    std::string script = "input a\noutput y\n";
    for (int i = 0; i < 36; ++i)
        script += "attr 参数" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    script += "y = a\n";
    std::string error;
    if (name.empty() || !dev->SetValue(name, "脚本代码", script) ||
        !dev->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "grid_fill_bench: simulator set-up failed %s\n", error.c_str());
        return 1;
    }
    int attrs = 0;
    for (const devsim::AttrInfo& a : dev->Attributes(name)) attrs += a.role == 0;

    CKvsDevice device;
    device.SetKey(QString::fromStdString(dev->Key()));
    if (!device.OpenUdp({127, 0, 0, 1})) {
        std::fprintf(stderr, "grid_fill_bench: UDP open failed\n");
        return 1;
    }
    CDeviceModel model(device);
    CPropertyViewBar bar(model);
    bar.resize(320, 900);
    bar.show();
    QCoreApplication::processEvents();
    const QString component = QString::fromStdString(name);

    std::vector<double> request, fill;
    for (int i = 0; i < runs + 3; ++i) {
        auto t0 = Clock::now();
        DeviceResult<QByteArray> r = device.ComponentAttrInfo(component);
        auto t1 = Clock::now();
        bar.ShowComponent(component, true);
        QCoreApplication::processEvents();
        auto t2 = Clock::now();
        if (!r.Ok() || bar.Model()->rowCount() != attrs) {
            std::fprintf(stderr, "grid_fill_bench: the grid has %d rows, the device %d\n",
                         bar.Model()->rowCount(), attrs);
            return 1;
        }
        if (i < 3) continue;  // warm-up
        request.push_back(Ms(t1 - t0));
        fill.push_back(Ms(t2 - t1));
    }
    const double req = Median(request), fil = Median(fill), goal = 1.2 * req + 5.0;
    std::printf("attributes %d, runs %d\n", attrs, runs);
    std::printf("request (command 2)     %8.3f ms\n", req);
    std::printf("grid fill               %8.3f ms\n", fil);
    std::printf("fill - request          %8.3f ms (the grid's own work)\n", fil - req);
    std::printf("fill / request          %8.2f\n", fil / req);
    std::printf("fill / (1.2 x request + 5 ms) %6.3f (goal: at most 1)\n", fil / goal);
    device.Close();
    return fil <= goal ? 0 : 2;
}
