// The two cursors of the wave view as plain functions: where a cursor sits in the recording,
// the texts of times and frequencies in the unit that fits, and where the view draws the cursor
// labels and the time between the cursors. The view draws what CursorOverlay gives and answers
// tooltips from it; tests call these without painting.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

namespace wave {

// The place in the recording under client x, in samples from its start (fractional: where in
// the sample the click fell), and the client x of such a place (kept inside int).
double SampleAt(int x, double zoom, int scroll);
int XOfSample(double sample, double zoom, int scroll);

// A time in the unit that fits: microseconds below 1000 us, milliseconds below 1000 ms, seconds
// above, with up to digits significant digits ("12.5 µs", "31.3125 ms", "2.048 s").
QString TimeText(double us, int digits = 6);
// The exact time in microseconds, as the tooltips give it ("31312.5 µs").
QString ExactTimeText(double us);
// A frequency in Hz, kHz or MHz with up to digits significant digits ("50 Hz", "1.5 kHz").
QString FrequencyText(double hz, int digits = 6);
// The frequency whose period is us microseconds; nullopt for a zero or non-finite period.
std::optional<double> FrequencyOf(double us);

// What the view draws for its cursors: A is the measuring cursor of a left click, whose label is
// the classic "%gus" text; B is the second cursor (Shift+click), labelled in the unit that fits;
// with both, the time between them (B - A) and its reciprocal.
struct CursorMark {
    int lineX = 0;
    QString text;
    QString tooltip;
    QRect rect;  // where the text is drawn (client pixels)
};
struct CursorOverlay {
    std::optional<CursorMark> a, b;
    std::optional<CursorMark> delta;  // "Δt = …   1/Δt = …", bottom right, below the traces
};
// The cursors at samples a and b in a view of width x height client pixels; textWidth measures
// a text in the view's font, textHeight is its line height.
CursorOverlay MakeCursorOverlay(std::optional<double> a, std::optional<double> b, double zoom,
                                int scroll, double periodUs, QSize view,
                                const std::function<int(const QString&)>& textWidth,
                                int textHeight);

// The overlay text under client point (x, y) for a tooltip: a cursor's line (within 3 pixels)
// or one of the labels; "" when there is none.
QString CursorTooltipAt(const CursorOverlay& overlay, int x, int y);

}  // namespace wave
