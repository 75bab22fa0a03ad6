// The cursors' texts and places without painting: times and frequencies in the unit that fits,
// the classic text of the measuring cursor, B's label kept clear of A's, the time between them
// and the tooltips.
#include "analyzer/wave_cursor.h"

#include <gtest/gtest.h>

using namespace wave;

namespace {
int Width(const QString& s) { return 7 * int(s.size()); }  // a fixed-pitch stand-in font
}  // namespace

TEST(WaveCursor, TimesAndFrequenciesUseTheUnitThatFits) {
    struct Case {
        double value;
        const char* time;
        const char* frequency;
    } cases[] = {
        {0, "0 µs", "0 Hz"},
        {12.5, "12.5 µs", "12.5 Hz"},
        {999.5, "999.5 µs", "999.5 Hz"},
        {1000, "1 ms", "1 kHz"},
        {31312.5, "31.3125 ms", "31.3125 kHz"},
        {2048000, "2.048 s", "2.048 MHz"},
        {-1500, "-1.5 ms", "-1.5 kHz"},
        {999999.9, "1 s", "1 MHz"},  // rounding to six digits reaches the next unit
        {0.25, "0.25 µs", "0.25 Hz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeText(c.value), QString::fromUtf8(c.time)) << c.value;
        EXPECT_EQ(FrequencyText(c.value), QString::fromUtf8(c.frequency)) << c.value;
    }
    EXPECT_EQ(TimeText(31312.5, 4), QString::fromUtf8("31.31 ms"));
    EXPECT_EQ(ExactTimeText(31312.5), QString::fromUtf8("31312.5 µs"));
    EXPECT_EQ(FrequencyOf(20000), 50.0);
    EXPECT_FALSE(FrequencyOf(0).has_value());
}

TEST(WaveCursor, CursorAKeepsItsClassicTextAndBItsUnitAndTheDifferenceIsShown) {
    // A click at x = 100 with 16 pixels per sample, S = 10 and a period of 2.0: 32.5us.
    const double a = SampleAt(100, 16, 10);
    EXPECT_DOUBLE_EQ(a, 16.25);
    EXPECT_EQ(XOfSample(a, 16, 10), 100);
    const double b = SampleAt(600, 16, 10);  // 47.5 samples: 95 us
    const CursorOverlay o = MakeCursorOverlay(a, b, 16, 10, 2.0, QSize(800, 200), Width, 14);
    ASSERT_TRUE(o.a && o.b && o.delta);
    EXPECT_EQ(o.a->text, "32.5us");
    EXPECT_EQ(o.a->rect.topLeft(), QPoint(101, 32));
    EXPECT_EQ(o.b->text, QString::fromUtf8("95 µs"));
    EXPECT_EQ(o.b->lineX, 600);
    EXPECT_EQ(o.delta->text, QString::fromUtf8("Δt = 62.5 µs   1/Δt = 16 kHz"));
    // The difference sits right-aligned below the lowest trace.
    EXPECT_EQ(o.delta->rect.right(), 800 - 4 - 1);
    EXPECT_GE(o.delta->rect.top(), 158);
    // Tooltips: exact microseconds on the lines and labels, the difference on its text.
    EXPECT_EQ(CursorTooltipAt(o, 102, 100), QString::fromUtf8("光标A: 32.5 µs"));
    EXPECT_EQ(CursorTooltipAt(o, 610, 36), QString::fromUtf8("光标B: 95 µs"));
    EXPECT_EQ(CursorTooltipAt(o, o.delta->rect.center().x(), o.delta->rect.center().y()),
              QString::fromUtf8("Δt = 62.5 µs\n1/Δt = 16000 Hz"));
    EXPECT_EQ(CursorTooltipAt(o, 300, 100), QString());
    // B left of A: a negative difference, the frequency of its size.
    const CursorOverlay back = MakeCursorOverlay(b, a, 16, 10, 2.0, QSize(800, 200), Width, 14);
    EXPECT_EQ(back.delta->text, QString::fromUtf8("Δt = -62.5 µs   1/Δt = 16 kHz"));
}

TEST(WaveCursor, LabelsStayClearOfEachOtherAndCursorsOutOfViewDrawNoLabel) {
    // B just right of A: its label would cover A's on either side of its line, so it goes below.
    const CursorOverlay near =
        MakeCursorOverlay(10.0, 11.0, 16, 0, 1.0, QSize(800, 200), Width, 14);
    ASSERT_TRUE(near.a && near.b);
    EXPECT_FALSE(near.b->rect.intersects(near.a->rect));
    EXPECT_EQ(near.b->rect.top(), 32 + 14);  // left of its line it would cover A's label too
    // B just left of A: its label goes left of its line.
    const CursorOverlay left = MakeCursorOverlay(10.0, 9.5, 16, 0, 1.0, QSize(800, 200), Width, 14);
    EXPECT_EQ(left.b->rect.top(), 32);
    EXPECT_EQ(left.b->rect.right(), left.b->lineX - 1);
    const CursorOverlay apart =
        MakeCursorOverlay(30.0, 12.0, 16, 0, 1.0, QSize(800, 200), Width, 14);
    EXPECT_EQ(apart.b->rect.top(), 32);
    // A cursor scrolled out of view: no line or label, the difference stays.
    const CursorOverlay out =
        MakeCursorOverlay(5.0, 120.0, 16, 100, 1.0, QSize(800, 200), Width, 14);
    EXPECT_FALSE(out.a.has_value());
    ASSERT_TRUE(out.b.has_value());
    EXPECT_EQ(out.b->lineX, 320);
    ASSERT_TRUE(out.delta.has_value());
    EXPECT_EQ(out.delta->text, QString::fromUtf8("Δt = 115 µs   1/Δt = 8.69565 kHz"));
    // Zero difference: no frequency.
    const CursorOverlay same = MakeCursorOverlay(5.0, 5.0, 16, 0, 1.0, QSize(800, 200), Width, 14);
    EXPECT_EQ(same.delta->text, QString::fromUtf8("Δt = 0 µs   1/Δt = —"));
}
