// The zoomed view's mapping: window and diagram pixels at every zoom, the zoom ladder, zooming
// about the pointer, scroll ranges and fitting an area into the window.
#include "geometry/view_zoom.h"

#include <gtest/gtest.h>

namespace kvs::geometry {
namespace {

TEST(ViewZoom, WindowPixelsMapToTheDiagramPixelUnderTheirCentre) {
    struct Case {
        TZoomView view;
        TPoint window, diagram;
    };
    const Case cases[] = {
        {{1.0, 0, 0}, {0, 0}, {0, 0}},
        {{1.0, 30, 40}, {5, 7}, {35, 47}},
        {{2.0, 0, 0}, {0, 0}, {0, 0}},
        {{2.0, 0, 0}, {1, 1}, {0, 0}},  // both window pixels of a doubled diagram pixel
        {{2.0, 0, 0}, {2, 3}, {1, 1}},
        {{2.0, 100, 50}, {10, 10}, {55, 30}},
        {{4.0, 0, 0}, {403, 7}, {100, 1}},
        {{0.5, 0, 0}, {10, 10}, {21, 21}},  // centre 10.5 -> 21
        {{0.25, 0, 0}, {10, 0}, {42, 2}},
        {{0.25, 200, 100}, {0, 0}, {802, 402}},
        {{1.5, -20, -20}, {0, 0}, {-13, -13}},  // scrolled left of the origin
        {{0.0, 0, 0}, {7, 7}, {7, 7}},          // a nonsense zoom counts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.view.zoom << " window " << c.window.x);
        EXPECT_EQ(WindowToDiagram(c.view, c.window), c.diagram);
    }
}

TEST(ViewZoom, DiagramPointsComeBackFromTheWindowAtEveryZoomOfAtLeastOne) {
    for (double zoom : {1.0, 1.25, 4.0 / 3, 1.5, 2.0, 3.0, 4.0})
        for (int scroll : {0, 7, 333})
            for (int d = -50; d <= 1600; d += 13) {
                const TZoomView view{zoom, scroll, scroll / 2};
                ASSERT_EQ(WindowToDiagram(view, DiagramToWindow(view, {d, d + 1})),
                          (TPoint{d, d + 1}))
                    << "zoom " << zoom << " scroll " << scroll << " d " << d;
            }
    // Below 1 the window pixel holds several diagram pixels: it maps back within one window
    // pixel's worth of diagram.
    for (double zoom : {0.25, 1.0 / 3, 0.5, 0.75})
        for (int d = 0; d <= 1600; d += 7) {
            const TZoomView view{zoom, 11, 0};
            const TPoint back = WindowToDiagram(view, DiagramToWindow(view, {d, 0}));
            ASSERT_LE(std::abs(back.x - d), int(1 / zoom)) << "zoom " << zoom << " d " << d;
        }
}

TEST(ViewZoom, TheLadderStepsFromRungToRungAndStopsAtTheLimits) {
    struct Case {
        double from;
        int steps;
        double to;
    };
    const Case cases[] = {
        {1.0, 1, 1.25},     {1.0, -1, 0.75}, {1.0, 3, 2.0},    {4.0, 1, 4.0},
        {0.25, -1, 0.25},   {0.25, 20, 4.0}, {4.0, -20, 0.25}, {1.1, 1, 1.25},  // between rungs
        {1.1, -1, 1.0},     {0.3, -1, 0.25}, {9.0, -1, 3.0},                    // clamped first
        {2.0 / 3, 1, 0.75}, {1.0, 0, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(StepZoom(c.from, c.steps), c.to) << c.from << " by " << c.steps;
    EXPECT_EQ(ZoomPercent(1.0 / 3), 33);
    EXPECT_EQ(ZoomPercent(2.0 / 3), 67);
    EXPECT_EQ(ZoomPercent(100.0), 400);
}

TEST(ViewZoom, ZoomingAboutAPointKeepsTheDiagramUnderIt) {
    struct Case {
        TZoomView from;
        double zoom;
        TPoint anchor;
    };
    const Case cases[] = {
        {{1.0, 0, 0}, 2.0, {100, 80}},   {{1.0, 300, 200}, 0.25, {640, 400}},
        {{2.0, 500, 10}, 4.0, {0, 0}},   {{0.25, 0, 0}, 4.0, {1279, 799}},
        {{1.5, 90, 45}, 1.25, {33, 17}}, {{1.0, 0, 0}, 10.0, {50, 50}},  // clamped to 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.zoom << " -> " << c.zoom);
        const TZoomView to = ZoomAbout(c.from, c.zoom, c.anchor);
        EXPECT_DOUBLE_EQ(to.zoom, ClampZoom(c.zoom));
        // The diagram position under the anchor moves by less than one window pixel.
        const double before = (c.anchor.x + c.from.scrollX) / c.from.zoom;
        const double after = (c.anchor.x + to.scrollX) / to.zoom;
        EXPECT_LE(std::abs(before - after), 1 / to.zoom);
        const double beforeY = (c.anchor.y + c.from.scrollY) / c.from.zoom;
        const double afterY = (c.anchor.y + to.scrollY) / to.zoom;
        EXPECT_LE(std::abs(beforeY - afterY), 1 / to.zoom);
    }
}

TEST(ViewZoom, ScrollRangesCoverTheContentAtThatZoom) {
    struct Case {
        int low, high;
        double zoom;
        int page;
        TScrollRange range;
    };
    const Case cases[] = {
        {0, 1599, 1.0, 800, {0, 799}},  // today's unzoomed range
        {0, 1599, 2.0, 800, {0, 2398}},      {0, 1599, 0.25, 800, {0, 0}},  // fits: no scrolling
        {-100, 1599, 1.0, 800, {-100, 799}}, {0, 1599, 1.0, -5, {0, 1599}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScrollRange(c.low, c.high, c.zoom, c.page), c.range)
            << c.low << ".." << c.high << " at " << c.zoom;
}

TEST(ViewZoom, FittingShowsTheWholeAreaCentredWithinTheZoomLimits) {
    struct Case {
        TRect area;
        int width, height;
        double zoom;
    };
    const Case cases[] = {
        {{0, 0, 1600, 1200}, 820, 620, 0.5},    // the whole extent at half size
        {{100, 100, 300, 200}, 820, 420, 4.0},  // 200 x 100 in 800 x 400: limited to 4
        {{100, 100, 500, 200}, 820, 420, 2.0},
        {{0, 0, 100000, 100}, 800, 600, 0.25},  // too wide even at the smallest zoom
        {{50, 50, 50, 50}, 800, 600, 4.0},      // a point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.left << "," << c.area.top << " " << c.area.right);
        const TZoomView v = FitArea(c.area, c.width, c.height, 10);
        EXPECT_DOUBLE_EQ(v.zoom, c.zoom);
        // The area's centre is at the page's centre.
        const TPoint centre = DiagramToWindow(
            v, {(c.area.left + c.area.right) / 2, (c.area.top + c.area.bottom) / 2});
        EXPECT_NEAR(centre.x, c.width / 2, 1 + c.zoom);
        EXPECT_NEAR(centre.y, c.height / 2, 1 + c.zoom);
        if (c.zoom > kMinZoom) {
            const TPoint topLeft = DiagramToWindow(v, {c.area.left, c.area.top});
            const TPoint bottomRight = DiagramToWindow(v, {c.area.right, c.area.bottom});
            EXPECT_GE(topLeft.x, 9);
            EXPECT_GE(topLeft.y, 9);
            EXPECT_LE(bottomRight.x, c.width - 9);
            EXPECT_LE(bottomRight.y, c.height - 9);
        }
    }
}

TEST(ViewZoom, BoundsHoldEveryPoint) {
    const TPoint points[] = {{5, 9}, {-3, 40}, {12, 2}};
    TRect r{1, 1, 1, 1};
    EXPECT_FALSE(BoundsOf({}, &r));
    EXPECT_EQ(r, (TRect{1, 1, 1, 1}));
    ASSERT_TRUE(BoundsOf(points, &r));
    EXPECT_EQ(r, (TRect{-3, 2, 12, 40}));
}

}  // namespace
}  // namespace kvs::geometry
