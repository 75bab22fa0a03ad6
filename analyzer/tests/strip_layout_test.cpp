// The strip's layout as a plain function: groups flow into as many rows as the width needs,
// every part lies inside the strip and clear of the others, at a wide strip, the width the
// frame gives it at 1280 x 800, and at its minimum width.
#include "analyzer/strip_layout.h"

#include <gtest/gtest.h>

using namespace strip;

namespace {
// The strip's eight groups at their sizes in the program (buttons 36 x 30, combos 26 high).
const std::vector<QSize> kGroups = {{81, 30},  {150, 26}, {153, 26}, {211, 26},
                                    {160, 30}, {150, 30}, {242, 26}};

void ExpectClear(const Layout& l, QSize size, int rows) {
    EXPECT_EQ(l.rows, rows) << size.width();
    std::vector<QRect> parts = l.groups;
    parts.insert(parts.end(), {l.names, l.view, l.measureBar, l.table});
    const QRect strip(QPoint(0, 0), size.expandedTo(QSize(MinimumWidth(kGroups), 0)));
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(strip.contains(parts[i])) << size.width() << " part " << i;
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].intersects(parts[j])) << size.width() << " " << i << "/" << j;
    }
    EXPECT_GE(l.view.width(), kMinViewWidth);
    EXPECT_GE(l.view.height(), kMinViewHeight);
    // The names column sits left of the view, from its top.
    EXPECT_EQ(l.names.top(), l.view.top());
    EXPECT_EQ(l.view.left(), 100);
}
}  // namespace

TEST(StripLayout, GroupsFlowIntoAsManyRowsAsTheWidthNeeds) {
    struct Case {
        int width;
        int rows;
    } cases[] = {
        {1400, 1},                   // everything on one row: the view starts at 40
        {1000, 2},                   // the pane beside the output pane at 1280 x 800
        {744, 2},                    // ... at 1024 x 700
        {MinimumWidth(kGroups), 3},  // the narrowest strip
    };
    for (const Case& c : cases) {
        const int height = HeightForWidth(kGroups, c.width);
        const QSize size(c.width, height);
        const Layout l = LayOut(kGroups, size);
        ExpectClear(l, size, c.rows);
        EXPECT_EQ(l.view.top(), 40 + 32 * (c.rows - 1)) << c.width;
        // The height asked for is the height used: the view ends one pixel above the bottom.
        EXPECT_EQ(l.view.bottom(), height - 2) << c.width;
        // A taller strip gives the view the room; a narrower one than the minimum is laid out
        // at the minimum (the pane scrolls).
        EXPECT_EQ(LayOut(kGroups, QSize(c.width, height + 100)).view.height(),
                  l.view.height() + 100);
    }
    EXPECT_EQ(LayOut(kGroups, QSize(200, 300)).view,
              LayOut(kGroups, QSize(MinimumWidth(kGroups), 300)).view);
    // The table's column holds the measurement controls above the table.
    const Layout l = LayOut(kGroups, QSize(1000, 300));
    EXPECT_EQ(l.measureBar.width(), kTableWidth);
    EXPECT_EQ(l.table.left(), l.measureBar.left());
    EXPECT_GT(l.table.top(), l.measureBar.bottom());
    EXPECT_EQ(l.table.right(), 1000 - 3 - 1);
}
