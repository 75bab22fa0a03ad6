#include "analyzer/wave_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wave {

namespace {
// A place counts as "at" an edge within this much of a sample (cursors set from clicks carry
// binary fractions; an edge jump puts a cursor exactly on the boundary).
constexpr double kTolerance = 1e-9;

void Add(Stat& s, double v) {
    if (s.count == 0) {
        s.min = s.max = v;
    } else {
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
    }
    s.mean += (v - s.mean) / (s.count + 1);  // running mean: no sum to overflow or drift
    ++s.count;
}
}  // namespace

std::vector<int> EdgesIn(const Recording& r, int channel, double from, double to) {
    std::vector<int> edges;
    if (channel < 0 || channel >= r.channels || r.samples < 2) return edges;
    if (from > to) std::swap(from, to);
    if (!std::isfinite(from) || !std::isfinite(to)) return edges;
    const double lo = std::max(1.0, std::ceil(from - kTolerance));
    const double hi = std::min(double(r.samples - 1), std::floor(to + kTolerance));
    if (lo > hi) return edges;
    bool previous = r.Bit(int(lo) - 1, channel);
    for (int s = int(lo); s <= int(hi); ++s) {
        const bool bit = r.Bit(s, channel);
        if (bit != previous) edges.push_back(s);
        previous = bit;
    }
    return edges;
}

Measurement Measure(const Recording& r, int channel, double from, double to) {
    Measurement m;
    const std::vector<int> edges = EdgesIn(r, channel, from, to);
    if (edges.empty()) return m;
    const double period = r.periodUs;
    // The level after each edge alternates: the first edge's direction decides them all.
    const bool firstRising = r.Bit(edges[0], channel);
    std::vector<int> rising, falling;
    for (size_t i = 0; i < edges.size(); ++i)
        ((i % 2 == 0) == firstRising ? rising : falling).push_back(edges[i]);
    m.rising = int(rising.size());
    m.falling = int(falling.size());

    for (size_t i = 1; i < edges.size(); ++i) {
        const double width = (edges[i] - edges[i - 1]) * period;
        // Between an edge and the next the level is the one the first edge went to.
        const bool high = r.Bit(edges[i - 1], channel);
        Add(high ? m.high : m.low, width);
    }

    // Whole periods between edges of one direction; the duty cycle over the same span.
    const std::vector<int>& cycle = rising.size() >= 2 ? rising : falling;
    if (cycle.size() >= 2) {
        for (size_t i = 1; i < cycle.size(); ++i) Add(m.period, (cycle[i] - cycle[i - 1]) * period);
        m.frequencyHz =
            m.period.mean > 0 ? std::optional<double>(1e6 / m.period.mean) : std::nullopt;
        long long highSamples = 0;
        for (size_t i = 1; i < edges.size(); ++i)
            if (edges[i - 1] >= cycle.front() && edges[i] <= cycle.back() &&
                r.Bit(edges[i - 1], channel))
                highSamples += edges[i] - edges[i - 1];
        m.dutyPercent = 100.0 * double(highSamples) / double(cycle.back() - cycle.front());
    }
    return m;
}

std::optional<int> NextEdge(const Recording& r, int channel, double place, int direction) {
    if (direction == 0 || !std::isfinite(place)) return std::nullopt;
    if (direction > 0) {
        const std::vector<int> e = EdgesIn(r, channel, std::floor(place + kTolerance) + 1,
                                           std::numeric_limits<int>::max());
        if (!e.empty()) return e.front();
        return std::nullopt;
    }
    const std::vector<int> e = EdgesIn(r, channel, 0, std::ceil(place - kTolerance) - 1);
    if (!e.empty()) return e.back();
    return std::nullopt;
}

}  // namespace wave
