/*
 * Converts between client pixels and sample places, formats times and frequencies, and builds the
 * cursor overlay the view paints. MakeCursorOverlay places each cursor's label through Label,
 * which uses XOfSample and drops a cursor whose line falls outside the view. When both cursors are
 * set it adds the Δt mark, whose texts come from TimeText, FrequencyText and FrequencyOf.
 * CursorTooltipAt only reads a finished overlay, and the overlay's pixel positions belong to one
 * zoom, scroll and view size.
 */
#include "analyzer/wave_cursor.h"

#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>

#include "analyzer/wave_layout.h"

namespace wave {

namespace {
constexpr int kCursorLabelY = 32;
// Gap between the Δt label and the lowest trace and the right edge; half of it is left below the
// label at the bottom.
constexpr int kDeltaMargin = 4;

// Divides by step while the magnitude is at least step and a larger unit remains, so units must
// hold count entries. For example, 31312.5 µs becomes 31.3125 and stops at "ms".
QString Scaled(double value, const char* const units[], int count, double step, int digits) {
    int u = 0;
    double v = value;
    while (u + 1 < count && std::fabs(v) >= step) {
        v /= step;
        ++u;
    }
    // A rounding that reaches the next unit moves there.
    if (u + 1 < count && std::fabs(QString::number(v, 'g', digits).toDouble()) >= step) {
        // For example, 999999.7 µs leaves the loop as 999.9997 ms, which prints as "1000" with 6
        // digits, so it moves on and prints "1 s".
        v /= step;
        ++u;
    }
    return QString::number(v, 'g', digits) + ' ' + QString::fromUtf8(units[u]);
}
}  // namespace

// Inverse of XOfSample. For example, x 40 at zoom 16 and scroll 100 gives sample 102.5.
double SampleAt(int x, double zoom, int scroll) { return x / zoom + scroll; }

int XOfSample(double sample, double zoom, int scroll) {
    // A small tolerance, so that a cursor set from a click is drawn at the pixel clicked.
    const double x = std::floor((sample - scroll) * zoom + 1e-6);
    // Clamped to half the int range so that later pixel arithmetic, such as lineX + 1, cannot
    // overflow at a far sample or large zoom.
    return int(std::clamp(x, double(INT_MIN / 2), double(INT_MAX / 2)));
}

QString TimeText(double us, int digits) {
    static const char* const kUnits[] = {"µs", "ms", "s"};
    return Scaled(us, kUnits, 3, 1000, digits);
}

// 15 significant digits and no unit change, so the tooltip shows what TimeText may have rounded.
QString ExactTimeText(double us) { return QString::number(us, 'g', 15) + QStringLiteral(" µs"); }

QString FrequencyText(double hz, int digits) {
    static const char* const kUnits[] = {"Hz", "kHz", "MHz"};
    return Scaled(hz, kUnits, 3, 1000, digits);
}

std::optional<double> FrequencyOf(double us) {
    // Written as !(us != 0) with isfinite, so that zero, NaN and infinities all give nullopt. A
    // negative period gives a negative frequency, so callers pass a magnitude.
    if (!(us != 0) || !std::isfinite(us)) return std::nullopt;
    return 1e6 / us;
}

namespace {
std::optional<CursorMark> Label(double sample, double zoom, int scroll, QSize view,
                                const QString& text, const QString& tooltip,
                                const std::function<int(const QString&)>& textWidth,
                                int textHeight) {
    CursorMark l;
    l.lineX = XOfSample(sample, zoom, scroll);
    // A cursor scrolled out of view gets no label and therefore no tooltip.
    if (l.lineX < 0 || l.lineX >= view.width()) return std::nullopt;
    l.text = text;
    l.tooltip = tooltip;
    l.rect = QRect(l.lineX + 1, kCursorLabelY, textWidth(text), textHeight);
    return l;
}
}  // namespace

CursorOverlay MakeCursorOverlay(std::optional<double> a, std::optional<double> b, double zoom,
                                int scroll, double periodUs, QSize view,
                                const std::function<int(const QString&)>& textWidth,
                                int textHeight) {
    CursorOverlay o;
    // A non-positive or NaN zoom gives an empty overlay before any pixel is computed.
    if (!(zoom > 0)) return o;
    if (a) {
        const double us = *a * periodUs;
        // A keeps the fixed "%gus" form, the same as CursorLabel, while B's label below uses
        // TimeText.
        o.a = Label(*a, zoom, scroll, view, QString::asprintf("%gus", us),
                    QStringLiteral("光标A: ") + ExactTimeText(us), textWidth, textHeight);
    }
    if (b) {
        const double us = *b * periodUs;
        o.b = Label(*b, zoom, scroll, view, TimeText(us),
                    QStringLiteral("光标B: ") + ExactTimeText(us), textWidth, textHeight);
        // B's label goes left of its line when it would cover A's, and below when both would.
        if (o.a && o.b && o.b->rect.intersects(o.a->rect)) {
            QRect left = o.b->rect;
            left.moveRight(o.b->lineX - 1);
            // The label is first moved so its right edge sits one pixel left of B's line; if that
            // still overlaps A, it is instead moved down by one text height from its first place.
            o.b->rect = left.intersects(o.a->rect) ? o.b->rect.translated(0, textHeight) : left;
        }
    }
    if (a && b) {
        // Signed, so B left of A gives a negative Δt. The frequency uses its magnitude and shows
        // "—" when both cursors sit on the same sample.
        const double dt = (*b - *a) * periodUs;
        const std::optional<double> f = FrequencyOf(std::fabs(dt));
        CursorMark d;
        d.text = QStringLiteral("Δt = ") + TimeText(dt) + QStringLiteral("   1/Δt = ") +
                 (f ? FrequencyText(*f) : QStringLiteral("—"));
        d.tooltip =
            QStringLiteral("Δt = ") + ExactTimeText(dt) + QStringLiteral("\n1/Δt = ") +
            (f ? QString::number(*f, 'g', 15) + QStringLiteral(" Hz") : QStringLiteral("—"));
        const int w = textWidth(d.text);
        // Below the lowest trace, right-aligned, above the scroll bar when there is room.
        const int y = std::max(LowLevel(kChannels - 1) + kDeltaMargin,
                               view.height() - textHeight - kDeltaMargin / 2);
        d.rect = QRect(view.width() - w - kDeltaMargin, y, w, textHeight);
        // Only the rect matters for the Δt mark's tooltip; lineX just records its left edge.
        d.lineX = d.rect.left();
        o.delta = d;
    }
    return o;
}

QString CursorTooltipAt(const CursorOverlay& o, int x, int y) {
    // The Δt label is checked first, so it wins where it overlaps a cursor label.
    if (o.delta && o.delta->rect.contains(x, y)) return o.delta->tooltip;
    // A is checked before B, so when both lines are within 3 pixels A's tooltip is shown.
    for (const std::optional<CursorMark>* l : {&o.a, &o.b})
        if (*l && ((*l)->rect.contains(x, y) || std::abs(x - (*l)->lineX) <= 3))
            return (*l)->tooltip;
    return QString();
}

}  // namespace wave
