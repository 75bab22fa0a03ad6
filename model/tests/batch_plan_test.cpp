// The split of a batch read into requests that each fit the message limit.
#include "model/batch_plan.h"

#include <gtest/gtest.h>

namespace {
// n names "c-<i>.a" (ASCII: 5 + digits bytes each, plus ';').
QStringList Names(int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) names << QStringLiteral("c-%1.a").arg(i);
    return names;
}
}  // namespace

TEST(BatchPlan, MessageBytesCountTheGbkListWithItsHeadAndTerminator) {
    EXPECT_EQ(BatchMessageBytes({}), 13);
    EXPECT_EQ(BatchMessageBytes({QStringLiteral("a.b")}), 13 + 4);
    // Two bytes per Chinese character on the wire: "定时器-5.启用定时器" is 6+2+1+10 = 19 bytes.
    EXPECT_EQ(BatchMessageBytes({QStringLiteral("定时器-5.启用定时器")}), 13 + 20);
}

TEST(BatchPlan, SplitKeepsOrderAndEveryGroupWithinTheLimit) {
    struct Case {
        int names;
        int limit;
        std::vector<int> sizes;
    };
    // "c-0.a".."c-9.a" take 6 bytes each in the list, "c-10.a" and on 7.
    const Case cases[] = {
        {0, 100, {}},
        {1, 100, {1}},
        {3, 13 + 18, {3}},     // exactly at the limit
        {3, 13 + 17, {2, 1}},  // one byte short
        {10, 13 + 12, {2, 2, 2, 2, 2}},
        {12, 13 + 60, {10, 2}},
        {2, 5, {1, 1}},  // nothing fits: every name alone
    };
    for (const Case& c : cases) {
        const QStringList names = Names(c.names);
        const std::vector<QStringList> groups = SplitBatchNames(names, c.limit);
        std::vector<int> sizes;
        QStringList joined;
        for (const QStringList& g : groups) {
            sizes.push_back(int(g.size()));
            joined << g;
            if (g.size() > 1) {
                EXPECT_LE(BatchMessageBytes(g), c.limit) << c.names;
            }
        }
        EXPECT_EQ(sizes, c.sizes) << c.names << " names, limit " << c.limit;
        EXPECT_EQ(joined, names);
    }
}

TEST(BatchPlan, SplitMeasuresTheWireBytesNotTheCharacters) {
    // 100 names of 12 characters but 20 wire bytes each: a character count would put 84 in a
    // 1194-byte request, which would then leave in two UDP pieces.
    QStringList names;
    for (int i = 0; i < 100; ++i) names << QStringLiteral("定时器-%1.启用定时器").arg(i % 10);
    const std::vector<QStringList> groups = SplitBatchNames(names, kBatchMessageLimit);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), (kBatchMessageLimit - 13) / 20);
    EXPECT_LE(BatchMessageBytes(groups[0]), kBatchMessageLimit);
}

TEST(BatchPlan, OnlyNamesWithComponentAndAttributeAndNoSeparatorAreListable) {
    const std::pair<const char*, bool> cases[] = {
        {"计数器-1.计数值", true},
        {"a.b.c", true},
        {"a;b.c", false},
        {"a.b;", false},
        {".b", false},
        {"a.", false},
        {"ab", false},
        {"", false},
    };
    for (const auto& [name, listable] : cases)
        EXPECT_EQ(BatchListable(QString::fromUtf8(name)), listable) << name;
}
