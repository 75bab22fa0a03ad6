// The first route of a new link: today's route where it clears both boxes, a detour around
// them where it does not, always within the point limit.
#include "geometry/link_route.h"

#include <gtest/gtest.h>

#include "geometry/slot_layout.h"

namespace kvs::geometry {
namespace {

struct Placement {
    const char* what;
    TRect from, to;  // the sending and the receiving box (one slot each)
    bool plain;      // today's route is kept
};

TEST(LinkRoute, KeepsThePlainRouteWhereItClearsAndOtherwiseGoesAroundBothBoxes) {
    const Placement cases[] = {
        {"receiver to the right, same row", {100, 100, 180, 140}, {300, 100, 380, 140}, true},
        {"receiver to the right, lower", {100, 100, 180, 140}, {300, 300, 380, 340}, true},
        {"receiver to the left, same row", {300, 100, 380, 140}, {100, 100, 180, 140}, false},
        {"receiver to the left, below", {300, 100, 380, 140}, {100, 300, 180, 340}, false},
        {"receiver directly below", {100, 100, 180, 140}, {100, 300, 180, 340}, false},
        {"receiver overlapping in x, above", {100, 300, 180, 340}, {150, 100, 230, 140}, false},
        {"a box feeding itself", {100, 100, 180, 140}, {100, 100, 180, 140}, false},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(c.what);
        const TRect fromSlot = SlotRect(c.from, SlotEdge::kSend, 1, 1);
        const TRect toSlot = SlotRect(c.to, SlotEdge::kReceive, 1, 1);
        const std::vector<TPoint> route = LinkRouteClearOfBoxes(fromSlot, toSlot, c.from, c.to);
        const auto plain = InitialLinkRoute(fromSlot, toSlot);
        EXPECT_EQ(route == std::vector<TPoint>(plain.begin(), plain.end()), c.plain);
        EXPECT_FALSE(RouteCrossesBoxes(route, c.from, c.to));
        ASSERT_GE(route.size(), 2u);
        EXPECT_LE(route.size(), size_t(kMaxTracePoints));
        EXPECT_EQ(route.front(), RectCentre(fromSlot));
        EXPECT_EQ(route.back(), RectCentre(toSlot));
        for (size_t i = 1; i < route.size(); ++i)  // orthogonal throughout
            EXPECT_TRUE(route[i].x == route[i - 1].x || route[i].y == route[i - 1].y);
    }
}

TEST(LinkRoute, OverlappingBoxesKeepThePlainRouteForWantOfABetterOne) {
    const TRect from{100, 100, 180, 140}, to{120, 110, 200, 150};
    const TRect fromSlot = SlotRect(from, SlotEdge::kSend, 1, 1);
    const TRect toSlot = SlotRect(to, SlotEdge::kReceive, 1, 1);
    const auto plain = InitialLinkRoute(fromSlot, toSlot);
    EXPECT_EQ(LinkRouteClearOfBoxes(fromSlot, toSlot, from, to),
              std::vector<TPoint>(plain.begin(), plain.end()));
}

TEST(LinkRoute, CrossingIsJudgedFromWhereTheRouteLeavesItsSlot) {
    const TRect from{100, 100, 180, 140}, to{300, 100, 380, 140};
    // Leaving the send slot to the left runs through the sending box.
    EXPECT_TRUE(
        RouteCrossesBoxes({{174, 120}, {90, 120}, {90, 200}, {305, 200}, {305, 120}}, from, to));
    // A route along the boxes' edges touches no inside.
    EXPECT_FALSE(RouteCrossesBoxes(
        {{174, 120}, {190, 120}, {190, 100}, {290, 100}, {290, 120}, {305, 120}}, from, to));
}

}  // namespace
}  // namespace kvs::geometry
