// Find over a large diagram: FindEntriesOf + FindInEntries over N boxes (1,000 unless given),
// for a type name (many matches), a full name (one), a comment word and a text that matches
// nothing; medians of runs. As a floor in the same run: copying every box's name into a list,
// the least any search over the boxes does. No device, no window.
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "diagram/model/component_trace.h"
#include "diagram/model/diagram_find.h"
#include "diagram/model/diagram_items.h"

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double MedianMs(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int boxes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const QStringList types = {"计数器", "定时器", "与门",   "或门",   "非门",   "开关",  "比较器",
                               "加法器", "乘法器", "限幅器", "滤波器", "延时器", "脉冲",  "选择器",
                               "累加器", "积分器", "微分器", "触发器", "锁存器", "表达式"};
    CDiagramItems items;
    for (int i = 0; i < boxes; ++i) {
        const QString name = QStringLiteral("%1-%2").arg(types[i % types.size()]).arg(i + 1);
        const int x = (i % 40) * 100, y = (i / 40) * 60;
        auto box = std::make_unique<CComponentTrace>(name, TRect{x, y, x + 80, y + 40});
        if (i % 3 == 0) box->SetComment(QStringLiteral("第%1号泵站 Pump station").arg(i));
        items.Add(std::move(box));
    }
    std::printf("find over %d boxes, median of %d runs\n", boxes, runs);
    int found = 0;
    const double floor = MedianMs(runs, [&] {
        QStringList names;
        for (const auto& item : items.All()) names << item->Name();
        found += int(names.size());
    });
    std::printf("  %-22s %8.3f ms\n", "floor (names copied)", floor);
    double worst = 0;
    for (const char* text : {"计数器", "滤波器-511", "pump", "没有这个"}) {
        QStringList matches;
        const double ms =
            MedianMs(runs, [&] { matches = FindInEntries(FindEntriesOf(items), text); });
        worst = std::max(worst, ms);
        std::printf("  %-22s %8.3f ms  %4d matches  %6.1f x floor\n", text, ms, int(matches.size()),
                    ms / floor);
    }
    std::printf("slowest search %.3f ms (goal: at most 50 ms)\n", worst);
    return found > 0 ? 0 : 1;
}
