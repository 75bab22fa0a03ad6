// Automatic layout of a dataflow diagram: boxes in layers along the dataflow (senders left of
// their receivers), the boxes of each layer ordered to reduce crossings (barycentres, sweeping
// both ways), and every link routed as an orthogonal polyline within the point limit.
//
// Layers: a box's layer is one more than the highest layer among the boxes that send to it,
// over the links that remain once cycles are broken (a link back to a box still being visited
// in a depth-first walk counts as a back link and does not place its receiver).
//
// Routes leave the send slot to the right and reach the receive slot from the left, as every
// link of the diagram does. A link to the next layer turns once in the channel between the two
// layers (four points); every other link (over several layers, backwards, or within a layer)
// runs out to the channel right of its sender, along a lane above all boxes, and down the
// channel left of its receiver (six points). Each link gets its own vertical track in a channel
// and its own lane, so no two routes share a segment and no route crosses a box.
#pragma once

#include <vector>

#include "geometry/trace_text.h"

namespace kvs::geometry {

struct TLayoutBox {
    int width = 80;
    int height = 40;
    int receiveSlots = 0;  // slots on the left edge, listed from the top
    int sendSlots = 0;     // slots on the right edge, listed from the top
};

struct TLayoutLink {
    int from = 0;      // the sending box's index
    int fromSlot = 1;  // 1-based position of the send slot from the top
    int to = 0;        // the receiving box's index
    int toSlot = 1;    // 1-based position of the receive slot from the top
};

struct TLayoutOptions {
    TPoint origin{40, 40};  // top-left of the laid out area (lanes, channels and boxes)
    int boxGap = 40;        // vertical room between the boxes of a layer
    int trackStep = 10;     // room between the vertical tracks of a channel and between lanes
    int minChannel = 60;    // the narrowest channel between two layers
};

struct TLayoutResult {
    std::vector<TRect> boxes;                 // per box, its outer rectangle
    std::vector<int> layer;                   // per box, its layer (0 = leftmost)
    std::vector<int> place;                   // per box, its place in its layer (0 = top)
    std::vector<std::vector<TPoint>> routes;  // per link, its points (at most kMaxTracePoints)
};

// Lays out the boxes and routes the links. Links naming a box or slot that does not exist are
// given an empty route. Box corners, tracks and lanes lie on multiples of options.trackStep when
// the origin, the box sizes and the gaps do.
TLayoutResult AutoLayout(const std::vector<TLayoutBox>& boxes,
                         const std::vector<TLayoutLink>& links, const TLayoutOptions& options = {});

// The number of crossings among the links between consecutive layers, a link's ends taken by
// their boxes' places; for tests and the benchmark.
long CountCrossings(const TLayoutResult& layout, const std::vector<TLayoutLink>& links);

}  // namespace kvs::geometry
