/*
 * Converts between window and diagram pixels for a zoomed, scrolled view, walks a fixed ladder of
 * zoom rungs, and derives scroll ranges, anchor-keeping zooms and fit-to-area views. Every
 * function that takes a zoom passes it through ClampZoom first, so a zero, negative or non-finite
 * zoom never reaches a division. Every double turned back into an int goes through ClampToInt,
 * which saturates instead of overflowing. BoundsOf grows its rectangle with Unite one point at a
 * time.
 */
#include "geometry/view_zoom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kvs::geometry {

namespace {

// Rungs in ascending order, ending at kMinZoom and kMaxZoom; both searches in StepZoom rely on
// that order.
constexpr std::array<double, 11> kLadder = {0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 1.0,
                                            1.25, 1.5,     2.0, 3.0,     4.0};

// Zooms this close count as the same rung (a zoom read back from a percentage or a fit).
constexpr double kSameRung = 1e-6;

// NaN gives 0, and a value beyond the int range gives that range's end, since casting such a
// double to int directly would be undefined.
int ClampToInt(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    return int(std::clamp(v, lo, hi));
}

}  // namespace

double ClampZoom(double zoom) {
    if (!std::isfinite(zoom) || zoom <= 0) return 1.0;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

// Example: one step up from 0.6 starts at rung 0.5 (2/3 lies above 0.6) and gives 2/3; one step
// down starts at rung 2/3 and gives 0.5.
double StepZoom(double zoom, int steps) {
    zoom = ClampZoom(zoom);
    if (steps == 0) return zoom;
    const int last = int(kLadder.size()) - 1;
    int index;
    if (steps > 0) {
        // Start at the highest rung not above zoom.
        index = 0;
        while (index < last && kLadder[index + 1] <= zoom + kSameRung) ++index;
    } else {
        // Start at the lowest rung not below zoom.
        index = last;
        while (index > 0 && kLadder[index - 1] >= zoom - kSameRung) --index;
    }
    // Large step counts stop at the first or last rung rather than wrapping.
    return kLadder[std::clamp(index + steps, 0, last)];
}

int ZoomPercent(double zoom) { return int(std::lround(ClampZoom(zoom) * 100)); }

// Example at zoom 2, scroll 0: window pixel 5 has its centre at 5.5, which divided by 2 floors to
// diagram pixel 2.
TPoint WindowToDiagram(const TZoomView& view, TPoint window) {
    const double z = ClampZoom(view.zoom);
    return {ClampToInt(std::floor((double(window.x) + 0.5 + view.scrollX) / z)),
            ClampToInt(std::floor((double(window.y) + 0.5 + view.scrollY) / z))};
}

// Example at zoom 2, scroll 0: diagram pixel 2 gives ceil(4 - 0.5) = 4, and window pixel 4 maps
// back to diagram pixel 2.
TPoint DiagramToWindow(const TZoomView& view, TPoint diagram) {
    const double z = ClampZoom(view.zoom);
    return {ClampToInt(std::ceil(double(diagram.x) * z - view.scrollX - 0.5)),
            ClampToInt(std::ceil(double(diagram.y) * z - view.scrollY - 0.5))};
}

TScrollRange ScrollRange(int low, int high, double zoom, int page) {
    const double z = ClampZoom(zoom);
    const int from = ClampToInt(std::floor(double(low) * z));
    const int to = ClampToInt(std::ceil(double(high) * z));
    // The maximum never falls below the minimum, so content narrower than the page leaves a single
    // position, and a negative page counts as 0. Example: 0 to 500 at zoom 2 with a page of 300
    // gives [0, 700].
    return {from, std::max(from, ClampToInt(double(to) - std::max(0, page)))};
}

// Example: zoom 1 to 2 with scroll 0 and anchor x 100: diagram x 100 becomes window 200, so the
// scroll is 200 - 100 = 100.
TZoomView ZoomAbout(const TZoomView& view, double newZoom, TPoint anchor) {
    const double z0 = ClampZoom(view.zoom), z1 = ClampZoom(newZoom);
    // The diagram position (not pixel) under the anchor stays put.
    const double dx = (double(anchor.x) + view.scrollX) / z0;
    const double dy = (double(anchor.y) + view.scrollY) / z0;
    return {z1, ClampToInt(std::round(dx * z1 - anchor.x)),
            ClampToInt(std::round(dy * z1 - anchor.y))};
}

TZoomView FitArea(const TRect& area, int pageWidth, int pageHeight, int margin) {
    // An empty or inverted area counts as one pixel wide or high, which keeps the ratios below
    // finite.
    const double w = std::max(1.0, double(area.right) - area.left);
    const double h = std::max(1.0, double(area.bottom) - area.top);
    const double room_w = std::max(1, pageWidth - 2 * margin);
    const double room_h = std::max(1, pageHeight - 2 * margin);
    // Example: area 400 x 200, page 1000 x 600, margin 50: room 900 x 500 gives zoom min(2.25,
    // 2.5) = 2.25; centre x 200 gives scroll round(450 - 500) = -50.
    const double z = ClampZoom(std::min(room_w / w, room_h / h));
    const double cx = (double(area.left) + area.right) / 2;
    const double cy = (double(area.top) + area.bottom) / 2;
    return {z, ClampToInt(std::round(cx * z - pageWidth / 2.0)),
            ClampToInt(std::round(cy * z - pageHeight / 2.0))};
}

bool BoundsOf(std::span<const TPoint> points, TRect* rect) {
    if (points.empty()) return false;
    // Starting from the first point rather than an empty rectangle keeps the origin out of the
    // bounds.
    TRect r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const TPoint& p : points) r = Unite(r, TRect{p.x, p.y, p.x, p.y});
    *rect = r;
    return true;
}

TRect Unite(const TRect& a, const TRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

}  // namespace kvs::geometry
