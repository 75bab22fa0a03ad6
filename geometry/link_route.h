// The first route of a new slot link, clear of the two boxes it joins.
//
// The route leaves the send slot to the right and reaches the receive slot from the left. The
// plain route (horizontal, vertical, horizontal through the middle, InitialLinkRoute) is kept
// whenever it passes through neither box, so diagrams drawn left to right look as they always
// did. Otherwise the route takes a detour: out of the send slot to the right, along a channel
// above, below or between the boxes, and into the receive slot from the left; of those that
// clear both boxes the shortest is taken (six points, within the limit). When none clears them
// (boxes that overlap), the plain route stays.
#pragma once

#include <vector>

#include "geometry/trace_text.h"

namespace kvs::geometry {

// How far a detour keeps from the boxes (one grid step).
inline constexpr int kRouteClearance = 10;

// The route from send slot fromSlot on box fromBox to receive slot toSlot on box toBox (the
// boxes' outer rectangles; they may be the same box).
std::vector<TPoint> LinkRouteClearOfBoxes(const TRect& fromSlot, const TRect& toSlot,
                                          const TRect& fromBox, const TRect& toBox);

// Whether an orthogonal route passes through the inside of either box, counting the first
// segment against fromBox only once it has left it to the right, and the last segment against
// toBox only until it enters it from the left.
bool RouteCrossesBoxes(const std::vector<TPoint>& route, const TRect& fromBox, const TRect& toBox);

}  // namespace kvs::geometry
