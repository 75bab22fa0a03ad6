/*
 * Places dataflow boxes in columns by layer and routes each link as an orthogonal polyline.
 * BuildGraph keeps the links whose boxes and slots exist, and BreakCycles marks the links that
 * close cycles and returns an order in which every remaining link points forward. AutoLayout then
 * gives each box a longest-path layer and reorders each layer with alternating barycentre sweeps,
 * keeping the order with the fewest crossings as scored by TotalCrossings. It then gives links
 * vertical tracks in the channels and horizontal lanes above the boxes, stacks the boxes and
 * builds the routes. CountCrossings scores a finished layout again from its layers and places
 * alone.
 */
#include "geometry/auto_layout.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "geometry/slot_layout.h"

namespace kvs::geometry {
namespace {

// Barycentre sweeps (down and up alternately); the best order seen is kept.
constexpr int kSweeps = 8;

// valid and back are indexed by link and out by box; BreakCycles fills back, and the layering and
// crossing counts read all three.
struct Graph {
    std::vector<char> valid;            // per link: names existing boxes and slots
    std::vector<std::vector<int>> out;  // per box, its valid outgoing links (no self-links)
    std::vector<char> back;             // per link: breaks a cycle
};

// A self-link can be valid but is never put in out, so it is not walked and never moves its box to
// another layer. A box with sendSlots 0 has no valid outgoing link.
Graph BuildGraph(const std::vector<TLayoutBox>& boxes, const std::vector<TLayoutLink>& links) {
    const int n = int(boxes.size());
    Graph g;
    g.valid.assign(links.size(), 0);
    g.back.assign(links.size(), 0);
    g.out.resize(size_t(n));
    for (size_t i = 0; i < links.size(); ++i) {
        const TLayoutLink& l = links[i];
        // The index checks come first because the slot checks below index boxes with from and to.
        if (l.from < 0 || l.from >= n || l.to < 0 || l.to >= n) continue;
        if (l.fromSlot < 1 || l.fromSlot > boxes[size_t(l.from)].sendSlots) continue;
        if (l.toSlot < 1 || l.toSlot > boxes[size_t(l.to)].receiveSlots) continue;
        g.valid[i] = 1;
        if (l.from != l.to) g.out[size_t(l.from)].push_back(int(i));
    }
    return g;
}

// Marks back links with an iterative depth-first walk and returns the boxes in reverse
// post-order (a topological order of the remaining links).
std::vector<int> BreakCycles(Graph& g, const std::vector<TLayoutLink>& links) {
    const size_t n = g.out.size();
    std::vector<char> state(n, 0);  // 0 unvisited, 1 on the walk, 2 done
    std::vector<int> post;
    std::vector<std::pair<int, size_t>> stack;
    for (size_t root = 0; root < n; ++root) {
        if (state[root]) continue;
        stack.push_back({int(root), 0});
        state[root] = 1;
        while (!stack.empty()) {
            // The references are bound again on every pass; next is advanced before the push_back
            // below, which may reallocate the stack.
            auto& [v, next] = stack.back();
            const auto& out = g.out[size_t(v)];
            if (next < out.size()) {
                const int link = out[next++];
                const int w = links[size_t(link)].to;
                // Only a target still on the walk closes a cycle; a finished target (state 2)
                // leaves the link forward and is not visited again.
                if (state[size_t(w)] == 1) {
                    g.back[size_t(link)] = 1;
                } else if (state[size_t(w)] == 0) {
                    state[size_t(w)] = 1;
                    stack.push_back({w, 0});
                }
            } else {
                state[size_t(v)] = 2;
                post.push_back(v);
                stack.pop_back();
            }
        }
    }
    // In reversed post-order, the sender of every unmarked link comes before its receiver, so one
    // pass over topo settles the layers.
    std::reverse(post.begin(), post.end());
    return post;
}

// Each pair holds a link's place in the left layer and in the right layer. Two links cross only
// when their order flips strictly: (0,1) and (1,0) give 1, while (0,0) and (0,1) share an end and
// give 0.
long CrossingsBetween(const std::vector<std::pair<int, int>>& ends) {
    long crossings = 0;
    for (size_t i = 0; i < ends.size(); ++i)
        for (size_t j = i + 1; j < ends.size(); ++j)
            crossings += (ends[i].first < ends[j].first && ends[i].second > ends[j].second) ||
                         (ends[i].first > ends[j].first && ends[i].second < ends[j].second);
    return crossings;
}

long TotalCrossings(const std::vector<int>& layer, const std::vector<int>& place,
                    const std::vector<TLayoutLink>& links, const Graph& g, int layers) {
    // There is one bucket per gap between consecutive layers; with zero layers there are none.
    std::vector<std::vector<std::pair<int, int>>> between(size_t(std::max(0, layers - 1)));
    for (size_t i = 0; i < links.size(); ++i) {
        if (!g.valid[i]) continue;
        const int a = links[i].from, b = links[i].to;
        const int la = layer[size_t(a)], lb = layer[size_t(b)];
        // Links spanning exactly one layer are counted in either direction, back links included,
        // and are stored left end first. Longer and same-layer links are not scored.
        if (lb == la + 1) between[size_t(la)].push_back({place[size_t(a)], place[size_t(b)]});
        if (la == lb + 1) between[size_t(lb)].push_back({place[size_t(b)], place[size_t(a)]});
    }
    long total = 0;
    for (const auto& ends : between) total += CrossingsBetween(ends);
    return total;
}

}  // namespace

TLayoutResult AutoLayout(const std::vector<TLayoutBox>& boxes,
                         const std::vector<TLayoutLink>& links, const TLayoutOptions& options) {
    const int n = int(boxes.size());
    TLayoutResult result;
    result.routes.resize(links.size());
    // With no boxes, every link keeps an empty route, and layer and place stay empty.
    if (n == 0) return result;
    Graph g = BuildGraph(boxes, links);
    const std::vector<int> topo = BreakCycles(g, links);

    // Layers: longest path over the forward links.
    std::vector<int>& layer = result.layer;
    layer.assign(size_t(n), 0);
    for (int v : topo)
        for (int link : g.out[size_t(v)])
            if (!g.back[size_t(link)]) {
                const int w = links[size_t(link)].to;
                // Example: links 0→1, 1→2 and 0→2 give layers 0, 1 and 2, because the longest path
                // wins.
                layer[size_t(w)] = std::max(layer[size_t(w)], layer[size_t(v)] + 1);
            }
    const int layers = *std::max_element(layer.begin(), layer.end()) + 1;

    // Order within the layers: barycentres of the neighbours in the layer before (sweeping
    // down) or after (sweeping up), ties kept in the current order.
    std::vector<std::vector<int>> rows(static_cast<size_t>(layers));
    // Rows start in box-index order, and this order is the baseline the sweeps must beat.
    for (int v = 0; v < n; ++v) rows[size_t(layer[size_t(v)])].push_back(v);
    std::vector<int>& place = result.place;
    place.assign(size_t(n), 0);
    auto renumber = [&] {
        for (const auto& row : rows)
            for (size_t i = 0; i < row.size(); ++i) place[size_t(row[i])] = int(i);
    };
    renumber();
    std::vector<std::vector<int>> neighbours(
        static_cast<size_t>(n));  // over valid links, both directions
    for (size_t i = 0; i < links.size(); ++i)
        if (g.valid[i] && links[i].from != links[i].to) {
            neighbours[size_t(links[i].from)].push_back(links[i].to);
            neighbours[size_t(links[i].to)].push_back(links[i].from);
        }
    long best = TotalCrossings(layer, place, links, g, layers);
    std::vector<std::vector<int>> bestRows = rows;
    // The sweeps stop early once no crossings are left.
    for (int sweep = 0; sweep < kSweeps && best > 0; ++sweep) {
        const bool down = sweep % 2 == 0;
        for (int k = 1; k < layers; ++k) {
            // With 3 layers, a down sweep sets layer 1 from layer 0, then layer 2 from layer 1. An
            // up sweep sets layer 1 from layer 2, then layer 0 from layer 1.
            const int l = down ? k : layers - 1 - k;
            const int other = down ? l - 1 : l + 1;
            std::vector<std::pair<double, int>> keyed;
            for (int v : rows[size_t(l)]) {
                double sum = 0;
                int count = 0;
                // Parallel links repeat a neighbour and so weigh more. A box with no neighbour in
                // the other layer keeps its own place as its key.
                for (int w : neighbours[size_t(v)])
                    if (layer[size_t(w)] == other) sum += place[size_t(w)], ++count;
                keyed.push_back({count ? sum / count : double(place[size_t(v)]), v});
            }
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t i = 0; i < keyed.size(); ++i) rows[size_t(l)][i] = keyed[i].second;
            // Places are refreshed after each layer so the next layer sorts against the new order.
            renumber();
        }
        const long crossings = TotalCrossings(layer, place, links, g, layers);
        // Only a strictly smaller count replaces the best order, so the first order seen wins
        // ties.
        if (crossings < best) best = crossings, bestRows = rows;
    }
    rows = bestRows;
    renumber();

    // Which links turn in which channel: channel c lies left of layer c (channel `layers` is
    // right of the last one). A link to the next layer uses the channel between the two; any
    // other link the channel right of its sender and the channel left of its receiver, joined
    // by a lane above the boxes.
    std::vector<int> tracksIn(static_cast<size_t>(layers) + 1, 0);
    struct Turn {
        int channel = 0, track = 0;
    };
    std::vector<Turn> first(links.size()), second(links.size());
    std::vector<char> lane(links.size(), 0);
    for (size_t i = 0; i < links.size(); ++i) {
        if (!g.valid[i]) continue;
        const int la = layer[size_t(links[i].from)], lb = layer[size_t(links[i].to)];
        // Every valid link takes the next track in the channel right of its sender's layer, with
        // tracks numbered in link order. Backward links and self-links also take a second track
        // left of their receiver.
        first[i] = {la + 1, tracksIn[size_t(la) + 1]++};
        if (lb != la + 1) {
            lane[i] = 1;
            second[i] = {lb, tracksIn[size_t(lb)]++};
        }
    }
    // A step of at least 1 keeps every track distinct even when trackStep is zero or negative.
    const int step = std::max(1, options.trackStep);
    std::vector<int> channelWidth(static_cast<size_t>(layers) + 1);
    // A channel with t tracks needs (t+1)*step, leaving a step on both sides: 3 tracks at step 10
    // need 40, so minChannel 60 wins. Channel 0 falls back to 0 when it has no tracks.
    for (int c = 0; c <= layers; ++c)
        channelWidth[size_t(c)] =
            std::max(c == 0 ? 0 : options.minChannel,
                     tracksIn[size_t(c)] ? (tracksIn[size_t(c)] + 1) * step : 0);
    std::vector<int> columnLeft(static_cast<size_t>(layers)),
        channelLeft(static_cast<size_t>(layers) + 1);
    int x = options.origin.x;
    for (int l = 0; l < layers; ++l) {
        channelLeft[size_t(l)] = x;
        x += channelWidth[size_t(l)];
        columnLeft[size_t(l)] = x;
        int width = 0;
        // A column is as wide as its widest box, and narrower boxes align on its left.
        for (int v : rows[size_t(l)]) width = std::max(width, boxes[size_t(v)].width);
        x += width;
    }
    channelLeft[size_t(layers)] = x;

    // Lanes above the boxes: a lane is shared by links whose horizontal runs do not overlap.
    struct Run {
        int left, right;
        size_t link;
    };
    std::vector<Run> runs;
    // Track t lies at (t+1)*step right of its channel's left edge.
    auto trackX = [&](const Turn& t) {
        return channelLeft[size_t(t.channel)] + (t.track + 1) * step;
    };
    for (size_t i = 0; i < links.size(); ++i)
        if (lane[i]) {
            const int a = trackX(first[i]), b = trackX(second[i]);
            runs.push_back({std::min(a, b), std::max(a, b), i});
        }
    // Sorting by left end, then link index, makes the lane assignment repeatable.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.left != b.left ? a.left < b.left : a.link < b.link;
    });
    std::vector<int> laneEnd;  // per lane, the right end of its last run
    std::vector<int> laneOf(links.size(), 0);
    for (const Run& r : runs) {
        size_t k = 0;
        while (k < laneEnd.size() && laneEnd[k] + step > r.left) ++k;
        if (k == laneEnd.size()) laneEnd.push_back(0);
        laneEnd[k] = r.right;
        laneOf[r.link] = int(k);
    }
    const int lanes = int(laneEnd.size());
    // Lane k lies at boxesTop-(k+1)*step, so lane 0 is nearest the boxes, and the top lane is a
    // step below origin.y.
    const int boxesTop = options.origin.y + (lanes ? (lanes + 1) * step : 0);

    // The boxes, stacked in each column.
    result.boxes.assign(size_t(n), TRect{});
    for (int l = 0; l < layers; ++l) {
        int y = boxesTop;
        for (int v : rows[size_t(l)]) {
            const TLayoutBox& b = boxes[size_t(v)];
            result.boxes[size_t(v)] = {columnLeft[size_t(l)], y, columnLeft[size_t(l)] + b.width,
                                       y + b.height};
            // Boxes are stacked from the top of their column in their final row order, with boxGap
            // between them.
            y += b.height + options.boxGap;
        }
    }

    // The routes.
    for (size_t i = 0; i < links.size(); ++i) {
        if (!g.valid[i]) continue;
        const TLayoutLink& l = links[i];
        const TPoint from = RectCentre(SlotRect(result.boxes[size_t(l.from)], SlotEdge::kSend,
                                                l.fromSlot, boxes[size_t(l.from)].sendSlots));
        const TPoint to = RectCentre(SlotRect(result.boxes[size_t(l.to)], SlotEdge::kReceive,
                                              l.toSlot, boxes[size_t(l.to)].receiveSlots));
        std::vector<TPoint>& route = result.routes[i];
        const int x1 = trackX(first[i]);
        if (!lane[i]) {
            route = {from, {x1, from.y}, {x1, to.y}, to};
            // When the slots sit level, the two turns would be collinear, so only the ends are
            // kept.
            if (from.y == to.y) route = {from, to};
        } else {
            const int x2 = trackX(second[i]);
            const int y = boxesTop - (laneOf[i] + 1) * step;
            route = {from, {x1, from.y}, {x1, y}, {x2, y}, {x2, to.y}, to};
        }
    }
    return result;
}

// The input boxes are unknown here, so slot counts are taken as the largest slot each link uses.
// Every in-range link with slots of at least 1 is therefore valid.
long CountCrossings(const TLayoutResult& layout, const std::vector<TLayoutLink>& links) {
    const int n = int(layout.layer.size());
    std::vector<TLayoutBox> boxes(static_cast<size_t>(n));
    for (const TLayoutLink& l : links) {
        if (l.from >= 0 && l.from < n)
            boxes[size_t(l.from)].sendSlots = std::max(boxes[size_t(l.from)].sendSlots, l.fromSlot);
        if (l.to >= 0 && l.to < n)
            boxes[size_t(l.to)].receiveSlots = std::max(boxes[size_t(l.to)].receiveSlots, l.toSlot);
    }
    const Graph g = BuildGraph(boxes, links);
    const int layers = n ? *std::max_element(layout.layer.begin(), layout.layer.end()) + 1 : 0;
    return TotalCrossings(layout.layer, layout.place, links, g, layers);
}

}  // namespace kvs::geometry
