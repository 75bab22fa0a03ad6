#include "geometry/link_route.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "geometry/slot_layout.h"

namespace kvs::geometry {
namespace {

int Clamp(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Whether the segment a-b (horizontal or vertical) has a point strictly inside box.
bool SegmentInside(TPoint a, TPoint b, const TRect& box) {
    const int64_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const int64_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    // The closed extent of the segment against the open inside of the box. A sloped segment
    // (never produced here) is judged by its extent, which errs on the side of a detour.
    const bool xs = std::max<int64_t>(x0, box.left) < std::min<int64_t>(x1, box.right) ||
                    (x0 == x1 && box.left < x0 && x0 < box.right);
    const bool ys = std::max<int64_t>(y0, box.top) < std::min<int64_t>(y1, box.bottom) ||
                    (y0 == y1 && box.top < y0 && y0 < box.bottom);
    return xs && ys;
}

int64_t Length(const std::vector<TPoint>& route) {
    int64_t sum = 0;
    for (size_t i = 1; i < route.size(); ++i)
        sum += std::llabs(int64_t{route[i].x} - route[i - 1].x) +
               std::llabs(int64_t{route[i].y} - route[i - 1].y);
    return sum;
}

std::vector<TPoint> WithoutRepeats(const std::vector<TPoint>& route) {
    std::vector<TPoint> out;
    for (const TPoint& p : route)
        if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
    return out;
}

}  // namespace

bool RouteCrossesBoxes(const std::vector<TPoint>& given, const TRect& fromBox, const TRect& toBox) {
    const std::vector<TPoint> route = WithoutRepeats(given);
    if (route.size() < 2) return false;
    const size_t last = route.size() - 2;  // index of the last segment
    for (size_t i = 0; i + 1 < route.size(); ++i) {
        TPoint a = route[i], b = route[i + 1];
        if (i == 0) {
            // Out of the send slot: to the right, and counted from the box's right edge on.
            if (a.y != b.y || b.x < a.x) return true;
            a.x = std::max(a.x, fromBox.right);
            if (a.x > b.x) a.x = b.x;
        }
        if (i == last) {
            // Into the receive slot: from the left, counted up to the box's left edge.
            if (a.y != b.y || b.x < a.x) return true;
            b.x = std::min(b.x, toBox.left);
            if (b.x < a.x) b.x = a.x;
        }
        if (SegmentInside(a, b, fromBox) || SegmentInside(a, b, toBox)) return true;
    }
    return false;
}

std::vector<TPoint> LinkRouteClearOfBoxes(const TRect& fromSlot, const TRect& toSlot,
                                          const TRect& fromBox, const TRect& toBox) {
    const auto plain = InitialLinkRoute(fromSlot, toSlot);
    std::vector<TPoint> best(plain.begin(), plain.end());
    if (!RouteCrossesBoxes(best, fromBox, toBox)) return best;

    const TPoint f = RectCentre(fromSlot), t = RectCentre(toSlot);
    const int g = kRouteClearance;
    const int exits[] = {Clamp(int64_t{fromBox.right} + g),
                         Clamp(int64_t{std::max(fromBox.right, toBox.right)} + g)};
    const int entries[] = {Clamp(int64_t{toBox.left} - g),
                           Clamp(int64_t{std::min(fromBox.left, toBox.left)} - g)};
    std::vector<int> channels = {Clamp(int64_t{std::min(fromBox.top, toBox.top)} - g),
                                 Clamp(int64_t{std::max(fromBox.bottom, toBox.bottom)} + g)};
    // Between the boxes, when one lies wholly above the other.
    if (fromBox.bottom < toBox.top)
        channels.push_back(Clamp((int64_t{fromBox.bottom} + toBox.top) / 2));
    if (toBox.bottom < fromBox.top)
        channels.push_back(Clamp((int64_t{toBox.bottom} + fromBox.top) / 2));

    int64_t bestLength = -1;
    for (int channel : channels)
        for (int exit : exits)
            for (int entry : entries) {
                std::vector<TPoint> route = {
                    f, {exit, f.y}, {exit, channel}, {entry, channel}, {entry, t.y}, t};
                if (RouteCrossesBoxes(route, fromBox, toBox)) continue;
                const int64_t length = Length(route);
                if (bestLength < 0 || length < bestLength) {
                    bestLength = length;
                    best = std::move(route);
                }
            }
    return best;
}

}  // namespace kvs::geometry
