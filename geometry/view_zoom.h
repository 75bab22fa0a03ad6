// The zoomed view's coordinate mapping: how a window pixel and a diagram pixel correspond at a
// zoom factor and a scroll position, the zoom ladder the keys and the wheel walk, zooming about
// a fixed window point, and the zoom and scroll that fit an area into the window.
//
// A diagram pixel d covers the window span [d * zoom - scroll, (d + 1) * zoom - scroll). A
// window pixel belongs to the diagram pixel under its centre, so at every zoom of at least 1
// a diagram point mapped to the window and back is itself. The stored coordinates are always
// the diagram's: only the view uses these functions.
#pragma once

#include <span>

#include "geometry/trace_text.h"

namespace kvs::geometry {

inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 4.0;

// A zoom factor and the window position of the diagram's origin, negated (the scroll bars').
struct TZoomView {
    double zoom = 1.0;
    int scrollX = 0;
    int scrollY = 0;
};

// The zoom within kMinZoom..kMaxZoom; anything not a finite positive number is 1.
double ClampZoom(double zoom);
// The next zoom on the ladder 25 %, 33 %, 50 %, 67 %, 75 %, 100 %, 125 %, 150 %, 200 %, 300 %,
// 400 %, `steps` rungs up (positive) or down (negative) from zoom; a zoom between two rungs
// counts as one step away from each. Stops at the ends.
double StepZoom(double zoom, int steps);
// The zoom as a whole percentage, as the status bar shows it.
int ZoomPercent(double zoom);

// The diagram pixel under a window pixel.
TPoint WindowToDiagram(const TZoomView& view, TPoint window);
// The window pixel whose centre lies in the diagram pixel (at zooms below 1, one of several
// diagram pixels shares it).
TPoint DiagramToWindow(const TZoomView& view, TPoint diagram);

// The scroll range [min, max] along one axis for content from `low` up to `high` (diagram
// coordinates, high excluded, as in TRect) in a page of `page` window pixels at that zoom.
struct TScrollRange {
    int min = 0;
    int max = 0;
    friend bool operator==(const TScrollRange&, const TScrollRange&) = default;
};
TScrollRange ScrollRange(int low, int high, double zoom, int page);

// The view after changing the zoom to newZoom (clamped) so that the diagram point under the
// window point `anchor` stays under it. The scroll is not clamped: the caller's scroll bars do.
TZoomView ZoomAbout(const TZoomView& view, double newZoom, TPoint anchor);

// The view that shows `area` (diagram coordinates) whole and centred in a page of pageWidth x
// pageHeight window pixels with `margin` pixels round it, at the largest zoom within the
// limits (so a tiny area is not blown up beyond kMaxZoom, and a huge one shows its centre at
// kMinZoom).
TZoomView FitArea(const TRect& area, int pageWidth, int pageHeight, int margin);

// The smallest rectangle holding every point; false (and rect untouched) for none.
bool BoundsOf(std::span<const TPoint> points, TRect* rect);
// The smallest rectangle holding both.
TRect Unite(const TRect& a, const TRect& b);

}  // namespace kvs::geometry
