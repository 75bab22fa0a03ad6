// Automatic layout: which layer each box lands in, crossings taken out by the ordering, and
// routes that stay orthogonal, within the point limit and clear of every box.
#include "geometry/auto_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "geometry/slot_layout.h"

namespace kvs::geometry {
namespace {

// Gives n identical 80 x 40 boxes, each with `slots` send and `slots` receive slots; the default
// of 3 is the slot bound that the first test's validity check uses.
std::vector<TLayoutBox> Boxes(int n, int slots = 3) {
    return std::vector<TLayoutBox>(size_t(n), TLayoutBox{80, 40, slots, slots});
}

TEST(AutoLayout, SendersLandInLayersLeftOfTheirReceivers) {
    struct Case {
        const char* what;
        int boxes;
        std::vector<TLayoutLink> links;
        std::vector<int> layers;
    };
    // A receiver is expected at least one layer right of its sender, by the longest path. So in
    // the diamond box 3 reaches layer 2, and behind the chain 0-1-2-3 it reaches layer 3. In the
    // cycle the closing link 2 to 0 places nothing, nor do self links or invalid links.
    const Case cases[] = {
        {"a chain", 3, {{0, 1, 1, 1}, {1, 1, 2, 1}}, {0, 1, 2}},
        {"listed backwards", 3, {{2, 1, 1, 1}, {1, 1, 0, 1}}, {2, 1, 0}},
        {"a diamond with a shortcut",
         4,
         {{0, 1, 1, 1}, {0, 2, 2, 1}, {1, 1, 3, 1}, {2, 1, 3, 2}, {0, 3, 3, 3}},
         {0, 1, 1, 2}},
        {"the longest path decides",
         4,
         {{0, 1, 3, 1}, {0, 2, 1, 1}, {1, 1, 2, 1}, {2, 1, 3, 2}},
         {0, 1, 2, 3}},
        {"a cycle is broken once", 3, {{0, 1, 1, 1}, {1, 1, 2, 1}, {2, 1, 0, 1}}, {0, 1, 2}},
        {"a box feeding itself", 2, {{0, 1, 0, 1}, {0, 2, 1, 1}}, {0, 1}},
        {"unlinked boxes stay left", 3, {{1, 1, 2, 1}}, {0, 0, 1}},
        {"links naming no box or slot are left out",
         3,
         {{0, 1, 7, 1}, {-1, 1, 1, 1}, {0, 9, 1, 1}, {0, 1, 1, 0}, {0, 1, 2, 1}},
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Routes come back one per link, in link order, with invalid links given empty routes.
        const TLayoutResult r = AutoLayout(Boxes(c.boxes), c.links);
        EXPECT_EQ(r.layer, c.layers);
        ASSERT_EQ(r.routes.size(), c.links.size());
        for (size_t i = 0; i < c.links.size(); ++i) {
            const TLayoutLink& l = c.links[i];
            const bool valid = l.from >= 0 && l.from < c.boxes && l.to >= 0 && l.to < c.boxes &&
                               l.fromSlot >= 1 && l.fromSlot <= 3 && l.toSlot >= 1 && l.toSlot <= 3;
            EXPECT_EQ(r.routes[i].empty(), !valid) << i;
            // Only links whose receiver lands in a later layer are checked for order; links
            // closing a cycle or feeding their own box have no left-to-right rule to meet.
            if (valid && r.layer[size_t(l.to)] > r.layer[size_t(l.from)]) {
                EXPECT_LT(r.boxes[size_t(l.from)].right, r.boxes[size_t(l.to)].left) << i;
            }
        }
    }
}

TEST(AutoLayout, OrderingTakesOutCrossingsThatCanGo) {
    // Two senders, two receivers, wired crosswise in the order they are listed; and a ladder
    // of three whose rungs all cross when listed in reverse.
    const std::vector<TLayoutLink> cross = {{0, 1, 3, 1}, {1, 1, 2, 1}};
    // Laid out in list order, 0 to 3 and 1 to 2 would cross, so the ordering has to rearrange one
    // layer.
    EXPECT_EQ(CountCrossings(AutoLayout(Boxes(4), cross), cross), 0);
    const std::vector<TLayoutLink> ladder = {{0, 1, 5, 1}, {1, 1, 4, 1}, {2, 1, 3, 1}};
    EXPECT_EQ(CountCrossings(AutoLayout(Boxes(6), ladder), ladder), 0);
    // K(2,2) cannot be drawn without one crossing.
    const std::vector<TLayoutLink> full = {{0, 1, 2, 1}, {0, 2, 3, 1}, {1, 1, 2, 2}, {1, 2, 3, 2}};
    EXPECT_EQ(CountCrossings(AutoLayout(Boxes(4), full), full), 1);
}

// Whether the segment a-b has a point strictly inside the box.
bool Inside(TPoint a, TPoint b, const TRect& box) {
    const int x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const int y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    // The segment's extent must overlap the box's open interior. A vertical segment on a left or
    // right edge, or a horizontal one on a top or bottom edge, only touches it:
    // (120,100)-(160,100) against the box (100,100)-(180,140) is not inside. Segments are asserted
    // orthogonal before this runs, so the extent test is exact.
    return x0 < box.right && x1 > box.left && y0 < box.bottom && y1 > box.top &&
           !(x0 == x1 && (x0 <= box.left || x0 >= box.right)) &&
           !(y0 == y1 && (y0 <= box.top || y0 >= box.bottom));
}

TEST(AutoLayout, RoutesAreOrthogonalWithinThePointLimitAndClearOfEveryBox) {
    // Fixed seeds keep the random diagrams of 60 boxes and 80 links the same on every run.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int n = 60;
        std::vector<TLayoutBox> boxes;
        for (int i = 0; i < n; ++i)
            boxes.push_back({80 + 10 * int(rng() % 5), 40 + 10 * int(rng() % 4), 1 + int(rng() % 3),
                             1 + int(rng() % 3)});
        std::vector<TLayoutLink> links;
        for (int i = 0; i < 80; ++i) {
            // a and b may be equal and links may form cycles, so both self links and back links
            // are exercised.
            const int a = int(rng() % n), b = int(rng() % n);
            // Slot numbers are drawn within each box's own counts, so every link is valid and must
            // get a route.
            links.push_back({a, 1 + int(rng() % unsigned(boxes[size_t(a)].sendSlots)), b,
                             1 + int(rng() % unsigned(boxes[size_t(b)].receiveSlots))});
        }
        const TLayoutResult r = AutoLayout(boxes, links);
        // No two boxes overlap.
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const TRect &p = r.boxes[size_t(i)], &q = r.boxes[size_t(j)];
                // The overlap test is half-open, so boxes that only share an edge pass.
                ASSERT_FALSE(p.left < q.right && q.left < p.right && p.top < q.bottom &&
                             q.top < p.bottom)
                    << i << " " << j;
            }
        for (size_t i = 0; i < links.size(); ++i) {
            const std::vector<TPoint>& route = r.routes[i];
            const TLayoutLink& l = links[i];
            ASSERT_GE(route.size(), 2u) << i;
            ASSERT_LE(route.size(), size_t(kMaxTracePoints)) << i;
            // The ends are recomputed from the laid-out box and its given slot count, so the
            // layout has to place slots exactly as SlotRect does.
            EXPECT_EQ(route.front(),
                      RectCentre(SlotRect(r.boxes[size_t(l.from)], SlotEdge::kSend, l.fromSlot,
                                          boxes[size_t(l.from)].sendSlots)));
            EXPECT_EQ(route.back(),
                      RectCentre(SlotRect(r.boxes[size_t(l.to)], SlotEdge::kReceive, l.toSlot,
                                          boxes[size_t(l.to)].receiveSlots)));
            // Out of the send slot to the right, into the receive slot from the left.
            EXPECT_GE(route[1].x, route[0].x) << i;
            EXPECT_LE(route[route.size() - 2].x, route.back().x) << i;
            for (size_t k = 1; k < route.size(); ++k) {
                const TPoint a = route[k - 1], b = route[k];
                ASSERT_TRUE(a.x == b.x || a.y == b.y) << "link " << i << " segment " << k;
                for (int v = 0; v < n; ++v) {
                    TRect box = r.boxes[size_t(v)];
                    // The ends lie in their slots, inside their own boxes' outlines.
                    if (k == 1 && v == l.from) box.right -= kSlotWidth;
                    if (k == route.size() - 1 && v == l.to) box.left += kSlotWidth;
                    EXPECT_FALSE(Inside(a, b, box))
                        << "link " << i << " segment " << k << " crosses box " << v;
                }
            }
        }
    }
}

TEST(AutoLayout, NothingToLayOutGivesNothing) {
    // With no boxes, the one link names a missing box, yet it still gets its own empty route.
    const TLayoutResult r = AutoLayout({}, {{0, 1, 1, 1}});
    EXPECT_TRUE(r.boxes.empty());
    ASSERT_EQ(r.routes.size(), 1u);
    EXPECT_TRUE(r.routes[0].empty());
}

}  // namespace
}  // namespace kvs::geometry
