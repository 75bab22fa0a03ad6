// The measurements of one channel as plain functions: edges in a range, period, frequency,
// high and low widths, duty cycle, and the next or previous edge, over small recordings written
// as level strings.
#include "analyzer/wave_measure.h"

#include <gtest/gtest.h>

#include <QString>

#include "analyzer/wave_layout.h"

using namespace wave;

namespace {
// A recording whose channel 0 has the levels of the string ("0011..."), period us per sample;
// the other channels stay low.
Recording Levels(const QString& levels, double periodUs = 1.0, int trigger = 0) {
    Recording r;
    r.samples = int(levels.size());
    r.periodUs = periodUs;
    r.triggerPos = trigger;
    r.bits = QByteArray((r.samples * kChannels + 7) / 8, '\0');
    for (int s = 0; s < r.samples; ++s)
        if (levels[s] == '1')
            r.bits[s * kChannels / 8] =
                char(r.bits[s * kChannels / 8] | (1 << (s * kChannels % 8)));
    return r;
}

QString Repeat(const QString& s, int n) { return s.repeated(n); }
}  // namespace

TEST(WaveMeasure, TableOfSignals) {
    struct Case {
        const char* what;
        QString levels;
        double period;
        int rising, falling;
        int periods;
        double periodMean, highMin, highMax, highMean, lowMean;
        double frequency, duty;  // 0: none
    } cases[] = {
        // 2 low, 2 high, period 4 samples of 10 us: 40 us, 25 kHz, 50 %.
        {"square wave", Repeat("0011", 8), 10, 8, 7, 7, 40, 20, 20, 20, 20, 25000, 50},
        // One pulse: its high width only; no whole period, so no frequency or duty.
        {"single pulse", "0001110000", 2, 1, 1, 0, 0, 6, 6, 6, 0, 0, 0},
        // 1 high, 3 low: 25 % duty; high widths from the complete pulses only.
        {"narrow pulses", Repeat("1000", 5), 1, 4, 5, 3, 4, 1, 1, 1, 3, 250000, 25},
        // Uneven high widths: min, max and mean differ.
        {"uneven", "0100110001110", 1, 3, 3, 2, 4, 1, 3, 2, 2.5, 250000, 37.5},
    };
    for (const Case& c : cases) {
        const Recording r = Levels(c.levels, c.period);
        const Measurement m = Measure(r, 0, 0, r.samples);
        EXPECT_EQ(m.rising, c.rising) << c.what;
        EXPECT_EQ(m.falling, c.falling) << c.what;
        EXPECT_EQ(m.period.count, c.periods) << c.what;
        if (c.periods) {
            EXPECT_DOUBLE_EQ(m.period.mean, c.periodMean) << c.what;
        }
        EXPECT_DOUBLE_EQ(m.high.min, c.highMin) << c.what;
        EXPECT_DOUBLE_EQ(m.high.max, c.highMax) << c.what;
        EXPECT_DOUBLE_EQ(m.high.mean, c.highMean) << c.what;
        EXPECT_DOUBLE_EQ(m.low.mean, c.lowMean) << c.what;
        EXPECT_EQ(m.frequencyHz.has_value(), c.frequency > 0) << c.what;
        if (c.frequency > 0) {
            EXPECT_DOUBLE_EQ(*m.frequencyHz, c.frequency) << c.what;
        }
        EXPECT_EQ(m.dutyPercent.has_value(), c.duty > 0) << c.what;
        if (c.duty > 0) {
            EXPECT_DOUBLE_EQ(*m.dutyPercent, c.duty) << c.what;
        }
    }
}

TEST(WaveMeasure, AChannelWithoutAnEdgeMeasuresNothingInsteadOfDividingByZero) {
    for (const QString& levels :
         {QString("0000000000"), QString("1111111111"), QString("1"), QString()}) {
        const Recording r = Levels(levels);
        const Measurement m = Measure(r, 0, 0, r.samples);
        EXPECT_EQ(m.Edges(), 0) << levels.toStdString();
        EXPECT_EQ(m.period.count + m.high.count + m.low.count, 0);
        EXPECT_FALSE(m.frequencyHz.has_value());
        EXPECT_FALSE(m.dutyPercent.has_value());
    }
    // A channel out of range, and a range that holds no boundary, measure nothing either.
    const Recording r = Levels("0101");
    EXPECT_EQ(Measure(r, 4, 0, 4).Edges(), 0);
    EXPECT_EQ(Measure(r, -1, 0, 4).Edges(), 0);
    EXPECT_EQ(Measure(r, 0, 1.2, 1.8).Edges(), 0);
}

TEST(WaveMeasure, EdgesOnTheFirstAndLastSampleAndRangesBetweenCursors) {
    // High from the first sample (no edge before it), falling at 1, rising at the last sample.
    const Recording r = Levels("1000000001");
    EXPECT_EQ(EdgesIn(r, 0, 0, 10), std::vector<int>({1, 9}));
    const Measurement m = Measure(r, 0, 0, 10);
    EXPECT_EQ(m.rising, 1);
    EXPECT_EQ(m.falling, 1);
    EXPECT_DOUBLE_EQ(m.low.mean, 8);  // the one complete low pulse
    EXPECT_EQ(m.high.count, 0);       // neither high run is complete
    // Either order, edges on the range's ends included, fractional cursors.
    EXPECT_EQ(EdgesIn(r, 0, 9, 1), std::vector<int>({1, 9}));
    EXPECT_EQ(EdgesIn(r, 0, 1.5, 8.99), std::vector<int>());
    EXPECT_EQ(EdgesIn(r, 0, 0.5, 1.0), std::vector<int>({1}));
}

TEST(WaveMeasure, NextAndPreviousEdgeFromAPlaceWithTheTriggerInTheMiddle) {
    // The trigger at sample 8, a falling edge there; edges are found from it like from any place.
    const Recording r = Levels("0011001100110011", 5, 8);
    struct Case {
        double place;
        int direction;
        int edge;  // -1: none
    } cases[] = {
        {8, +1, 10},  {8, -1, 6},    // from the trigger's edge itself: the neighbours
        {7.5, +1, 8}, {8.5, -1, 8},  // from inside a sample
        {-1, +1, 2},  {17, -1, 14},  // from outside the record
        {14, +1, -1}, {2, -1, -1},   // past the last and before the first
    };
    for (const Case& c : cases) {
        const std::optional<int> e = NextEdge(r, 0, c.place, c.direction);
        EXPECT_EQ(e, c.edge < 0 ? std::nullopt : std::optional<int>(c.edge))
            << c.place << " " << c.direction;
    }
    EXPECT_FALSE(NextEdge(r, 1, 0, +1).has_value());  // a flat channel
}
