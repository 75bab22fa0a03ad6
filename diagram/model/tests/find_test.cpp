// Finding boxes by text: what matches, and the order Enter steps through.
#include <gtest/gtest.h>

#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_find.h"
#include "diagram/model/diagram_items.h"

namespace {

TEST(DiagramFind, MatchesNameTypeAndCommentIgnoringCaseAndSurroundingSpace) {
    const TFindEntry box{"计数器-12", "Pump Speed 泵", {0, 0}};
    struct Case {
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"计数器", true},        // the type name
        {"计数器-12", true},     // the full name
        {"器-1", true},          // any part of it
        {"  计数器-12 ", true},  // surrounding space is not part of the search
        {"pump speed", true},    // the comment, ignoring case
        {"泵", true},           {"计数器-13", false},
        {"定时器", false},      {"", false},  // an empty search matches nothing
        {"   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindMatches(box, QString::fromUtf8(c.text)), c.match) << c.text;
}

TEST(DiagramFind, MatchesComeInReadingOrder) {
    const std::vector<TFindEntry> entries = {
        {"计数器-3", "", {300, 100}}, {"定时器-1", "计数", {10, 400}}, {"计数器-1", "", {100, 100}},
        {"计数器-2", "", {100, 50}},  {"计数器-5", "", {100, 100}},    {"与门-1", "", {0, 0}},
    };
    EXPECT_EQ(FindInEntries(entries, "计数"),
              (QStringList{"计数器-2", "计数器-1", "计数器-5", "计数器-3", "定时器-1"}));
    EXPECT_EQ(FindInEntries(entries, "或门"), QStringList());
}

TEST(DiagramFind, OnlyBoxesAreSearchedWithTheirCommentsAndTopLeftCorners) {
    CDiagramItems items;
    auto box = std::make_unique<CComponentTrace>("计数器-1", TRect{120, 40, 200, 80});
    box->SetComment("进料");
    items.Add(std::move(box));
    items.Add(std::make_unique<CConnectTrace>("计数器-1x", false));  // a link, named alike
    const std::vector<TFindEntry> entries = FindEntriesOf(items);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "计数器-1");
    EXPECT_EQ(entries[0].comment, "进料");
    EXPECT_EQ(entries[0].at, (TPoint{120, 40}));
}

}  // namespace
