/*
 * Turns record size, view width, zoom and scroll position into what the wave view draws and how
 * its scroll bar moves. ScrollRange builds the bar's state, whose Limit bounds every Scroll
 * result. The zoom steps and FitZoom produce the zoom that Grid, VisibleSamples, TriggerX and
 * ScrollKeeping take. ScrollKeeping goes through ScrollRange, so a kept position also lies inside
 * the new range.
 */
#include "analyzer/wave_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace wave {

namespace {
// The integer part of a non-negative real, kept inside int (a tiny zoom must not overflow).
int Truncate(double v) {
    // Zero, negatives and NaN give 0.
    if (!(v > 0)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    return int(v);
}
}  // namespace

bool SampleBit(const uint8_t* bits, size_t bytes, int sample, int channels, int channel) {
    if (sample < 0 || channel < 0 || channel >= channels) return false;
    // size_t arithmetic keeps large sample indexes from overflowing int.
    const size_t b = size_t(sample) * size_t(channels) + size_t(channel);
    if (b / 8 >= bytes) return false;
    return (bits[b / 8] >> (b % 8)) & 1;
}

int SampleCount(long long bytes, int channels) {
    if (bytes <= 0 || channels <= 0) return 0;
    // Leftover bits are dropped: 1000 bytes of 3 channels give 2666 samples.
    const long long n = bytes * 8 / channels;
    return n > INT_MAX ? INT_MAX : int(n);
}

int VisibleSamples(int width, double zoom) {
    if (!(zoom > 0)) return 1;
    // For example, width 100 at zoom 16 gives 6.25 + 1, truncated to 7.
    const double n = std::max(0, width) / zoom + 1;
    return n >= double(INT_MAX) ? INT_MAX : int(n);
}

int GridStep(double zoom) {
    if (!(zoom > 0)) return INT_MAX;
    // For example, zoom 16 gives 4 samples, zoom 0.5 gives 128, and zoom 32 gives 2.
    return std::max(1, Truncate(kGridSpacing / zoom));
}

QString TimeLabel(double us) {
    if (us < 1000) return QString::asprintf("%gus", us);
    return QString::asprintf("%gms", us / 1000);
}

std::vector<GridLine> Grid(int width, double zoom, int scroll, double periodUs) {
    std::vector<GridLine> lines;
    const int n = VisibleSamples(width, zoom);
    const int step = GridStep(zoom);
    // b is long long so b += step cannot overflow even when step is INT_MAX. For example, width
    // 100 at zoom 16 gives lines at x 0 and 64.
    for (long long b = 0; b < n; b += step)
        lines.push_back({int(b * zoom), TimeLabel(double(b + scroll) * periodUs)});
    return lines;
}

int TriggerX(int trigger, int scroll, double zoom) {
    const double x = (double(trigger) - scroll) * zoom;
    return int(std::clamp(x, double(INT_MIN / 2), double(INT_MAX / 2)));
}

int TraceCount(int visible, int scroll, int samples) {
    // The long long sum avoids overflow; a scroll at or past the end gives 0 traces.
    if (scroll + (long long)visible >= samples) return std::max(0, samples - scroll);
    return visible;
}

QString CursorLabel(int x, double zoom, int scroll, double periodUs) {
    return QString::asprintf("%gus", (x / zoom + scroll) * periodUs);
}

// For example, 1000 samples give max 999, and a page of 100 gives a limit of 900, so the last page
// shows samples 900 to 999.
int ScrollState::Limit() const { return std::max(min, max - std::max(page - 1, 0)); }

ScrollState ScrollRange(int samples, int width, double zoom, int previousPos) {
    ScrollState s;
    s.min = 0;
    s.max = std::max(0, samples - 1);
    // Truncate keeps a tiny zoom from overflowing; its huge page drives Limit down to min.
    s.page = zoom > 0 ? Truncate(std::max(0, width) / zoom) : 0;
    s.pos = std::clamp(previousPos, s.min, s.Limit());
    return s;
}

int Scroll(const ScrollState& s, ScrollCode code, int thumb) {
    const int limit = s.Limit();
    int pos = s.pos;
    switch (code) {
        case ScrollCode::LineLeft:
            if (pos > s.min) --pos;
            break;
        case ScrollCode::LineRight:
            if (pos < limit) ++pos;
            break;
        case ScrollCode::PageLeft:
            if (pos > s.min) pos = std::max(s.min, pos - s.page);
            break;
        case ScrollCode::PageRight:
            if (pos < limit) pos = std::min(limit, pos + s.page);
            break;
        case ScrollCode::ThumbPosition:
        case ScrollCode::ThumbTrack:
            // The thumb is taken as given and clamped at the end like every other code.
            pos = thumb;
            break;
        case ScrollCode::Left:
            pos = s.min;
            break;
        case ScrollCode::Right:
            pos = limit;
            break;
        case ScrollCode::EndScroll:
            break;
    }
    return std::clamp(pos, s.min, limit);
}

double ZoomIn(double zoom) { return zoom < kMaxZoom ? std::min(zoom * 2, kMaxZoom) : zoom; }

double ZoomOut(double zoom, int samples, int width) {
    if (width <= 0) return zoom;  // a hidden view has no width to compare against
    // Halves only while the record is wider than the view. For example, 2048 samples in 512 pixels
    // halve zoom 1 to 0.5, but stay at 0.25, where exactly 2048 samples fit.
    return double(samples) > width / zoom ? zoom / 2 : zoom;
}

double FitZoom(int samples, int width) {
    if (samples <= 0 || width <= 0) return kInitialZoom;
    // For example, 2048 samples in 800 pixels give 0.390625, while 10 samples would give 80 and
    // are capped at 32.
    return std::min(kMaxZoom, double(width) / samples);
}

int ScrollKeeping(double anchor, int x, double zoom, int samples, int width) {
    if (!(zoom > 0) || !std::isfinite(anchor)) return 0;
    // For example, anchor 500 under x 200 at zoom 8 gives scroll 475; a negative result becomes 0.
    const double pos = std::round(anchor - x / zoom);
    const int wanted = int(std::clamp(pos, 0.0, double(INT_MAX / 2)));
    return ScrollRange(samples, width, zoom, wanted).pos;
}

}  // namespace wave
