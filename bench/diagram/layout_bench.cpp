// Automatic layout, computing only: N boxes and M links (200 and 250 unless given) of a seeded
// random dataflow, laid out R times; the median, and as a floor in the same run the time to
// copy the input, the least any layout does. No Qt.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/auto_layout.h"

namespace {

template <typename F>
double MedianMs(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kvs::geometry;
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int m = argc > 2 ? std::max(0, std::atoi(argv[2])) : 250;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
    std::mt19937 rng(21);
    std::vector<TLayoutBox> boxes;
    for (int i = 0; i < n; ++i)
        boxes.push_back({80 + 10 * int(rng() % 5), 40 + 10 * int(rng() % 4), 1 + int(rng() % 4),
                         1 + int(rng() % 4)});
    // Mostly forward links (a dataflow), one in ten backwards.
    std::vector<TLayoutLink> links;
    for (int i = 0; i < m; ++i) {
        int a = int(rng() % unsigned(n)), b = int(rng() % unsigned(n));
        if ((a > b) != (rng() % 10 == 0)) std::swap(a, b);
        links.push_back({a, 1 + int(rng() % unsigned(boxes[size_t(a)].sendSlots)), b,
                         1 + int(rng() % unsigned(boxes[size_t(b)].receiveSlots))});
    }
    size_t sink = 0;
    const double floor = MedianMs(runs, [&] {
        std::vector<TLayoutBox> b = boxes;
        std::vector<TLayoutLink> l = links;
        sink += b.size() + l.size();
    });
    TLayoutResult r;
    const double layout = MedianMs(runs, [&] { r = AutoLayout(boxes, links); });
    size_t points = 0, longest = 0;
    for (const auto& route : r.routes)
        points += route.size(), longest = std::max(longest, route.size());
    const int layers = r.layer.empty() ? 0 : *std::max_element(r.layer.begin(), r.layer.end()) + 1;
    std::printf("layout of %d boxes and %d links, median of %d runs\n", n, m, runs);
    std::printf("  floor (input copied) %10.3f ms\n", floor);
    std::printf("  layout               %10.3f ms  (%.0f x floor; goal: at most 1000 ms)\n", layout,
                layout / std::max(floor, 1e-6));
    std::printf(
        "  %d layers, %ld crossings between neighbouring layers, %zu route points, "
        "longest route %zu points\n",
        layers, CountCrossings(r, links), points, longest);
    return sink ? 0 : 1;
}
