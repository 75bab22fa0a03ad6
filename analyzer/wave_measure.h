// Automatic measurements of one channel of a recording as plain functions: its edges inside a
// range, the period and frequency, the high and low widths, the duty cycle, and the next or
// previous edge from a place. Times are in microseconds. Called by the measurement table and the
// edge keys, and by tests without a widget.
#pragma once

#include <optional>
#include <vector>

#include "analyzer/wave_export.h"

namespace wave {

// Smallest, largest and mean of a set of durations (count 0: none measured).
struct Stat {
    int count = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
};

struct Measurement {
    int rising = 0;   // rising edges inside the range
    int falling = 0;  // falling edges inside the range
    Stat period;      // between successive edges of one direction (rising, else falling)
    Stat high;        // complete high pulses: a rising edge to the next falling edge
    Stat low;         // complete low pulses: a falling edge to the next rising edge
    std::optional<double> frequencyHz;  // of the mean period
    std::optional<double> dutyPercent;  // high time over whole periods
    int Edges() const { return rising + falling; }
};

// The edges of channel that lie inside [from, to] (places in samples, as the cursors hold them):
// an edge sits at the boundary s between samples s - 1 and s, so 1 <= s <= samples - 1.
std::vector<int> EdgesIn(const Recording& r, int channel, double from, double to);

// Measures channel over [from, to] (either order). Widths and periods come only from edges
// inside the range; a channel without an edge there gives zero counts and no values.
Measurement Measure(const Recording& r, int channel, double from, double to);

// The first edge of channel after place (direction > 0) or the last one before it (< 0); an edge
// at place itself does not count. nullopt when there is none.
std::optional<int> NextEdge(const Recording& r, int channel, double place, int direction);

}  // namespace wave
