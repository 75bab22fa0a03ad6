// Differences: exactly the facts that changed, moves apart, volatile values only when asked.
#include "snapshot/snapshot_diff.h"

#include <gtest/gtest.h>

#include "snapshot/snapshot_json.h"

namespace kvs::snap {
namespace {

// Three components of ten facts: a gate with a rect, one linked input, an output and that output's
// volatile value; a counter with a rect and one attribute; a link line with a route.
Snapshot Demo() {
    Snapshot s;
    s.Add({FactKind::kComponent, "与门-1", "", "与门"});
    s.Add({FactKind::kRect, "与门-1", "", "(260,205),(380,265)"});
    s.Add({FactKind::kIn, "与门-1", "输入1", "定时器-5:输出"});
    s.Add({FactKind::kOut, "与门-1", "输出", ""});
    s.Add({FactKind::kVolatile, "与门-1", "输出", "false"});
    s.Add({FactKind::kComponent, "计数器-1", "", "计数器"});
    s.Add({FactKind::kRect, "计数器-1", "", "(460,195),(580,255)"});
    s.Add({FactKind::kAttr, "计数器-1", "计数上限", "10"});
    s.Add({FactKind::kComponent, "槽位连接线-1", "", "槽位连接线"});
    s.Add({FactKind::kRoute, "槽位连接线-1", "", "4,(174,290),(265,245),"});
    return s;
}

// Replaces (or adds) one fact.
Snapshot With(Snapshot s, Fact f) {
    // Rebuilds the snapshot without any fact sharing f's key, so f replaces that fact or, when
    // none matches, is simply added.
    Snapshot out;
    for (const auto& [k, old] : s.Facts())
        if (Snapshot::KeyOf(old) != Snapshot::KeyOf(f)) out.Add(old);
    out.Add(std::move(f));
    return out;
}

TEST(SnapshotDiff, NoDifferenceBetweenEqualSnapshots) {
    // Even with no difference FormatDiff still prints the summary line, with every count zero.
    const SnapshotDiff d = Diff(Demo(), Demo());
    EXPECT_TRUE(d.Empty());
    EXPECT_EQ(FormatDiff(d), "0 added, 0 removed, 0 changed, 0 moved\n");
}

TEST(SnapshotDiff, OneChangedAttributeGivesExactlyItsLines) {
    // Only the one attribute differs, so the changed block holds exactly its old line and its new
    // line.
    const Snapshot after = With(Demo(), {FactKind::kAttr, "计数器-1", "计数上限", "20"});
    EXPECT_EQ(FormatDiff(Diff(Demo(), after)),
              "changed 计数器-1 (计数器)\n"
              "- attr 计数器-1 计数上限 = 10\n"
              "+ attr 计数器-1 计数上限 = 20\n"
              "0 added, 0 removed, 1 changed, 0 moved\n");
}

TEST(SnapshotDiff, MovesStandApartFromChangesAndAddedBoxesListTheirFacts) {
    // Moving the rect and route must land in "moved" blocks, while unlinking the input of the same
    // gate lands in its "changed" block; the added component lists each of its facts.
    Snapshot after = With(Demo(), {FactKind::kRect, "与门-1", "", "(300,205),(420,265)"});
    after = With(after, {FactKind::kRoute, "槽位连接线-1", "", "4,(174,290),(305,245),"});
    // An empty input value prints without " = ", as the expected "+ in 与门-1 输入1" shows.
    after = With(after, {FactKind::kIn, "与门-1", "输入1", ""});  // unlinked
    after = With(after, {FactKind::kComponent, "开关-2", "", "开关"});
    after = With(after, {FactKind::kRect, "开关-2", "", "(1,1),(2,2)"});
    const SnapshotDiff d = Diff(Demo(), after);
    EXPECT_EQ(FormatDiff(d),
              "changed 与门-1 (与门)\n"
              "- in 与门-1 输入1 = 定时器-5:输出\n"
              "+ in 与门-1 输入1\n"
              "added 开关-2 (开关)\n"
              "+ component 开关-2 = 开关\n"
              "+ rect 开关-2 = (1,1),(2,2)\n"
              "moved 与门-1 (与门)\n"
              "- rect 与门-1 = (260,205),(380,265)\n"
              "+ rect 与门-1 = (300,205),(420,265)\n"
              "moved 槽位连接线-1 (槽位连接线)\n"
              "- route 槽位连接线-1 = 4,(174,290),(265,245),\n"
              "+ route 槽位连接线-1 = 4,(174,290),(305,245),\n"
              "1 added, 0 removed, 1 changed, 2 moved\n");
    const Json::Value j = DiffToJson(d);
    // Four differences: one added, one changed and two moved components.
    EXPECT_EQ(j["differences"].asInt(), 4);
    // The link line sorts after 与门-1, so its move is index 1.
    EXPECT_EQ(j["moved"][1]["facts"][0]["kind"].asString(), "route");
    EXPECT_TRUE(j["changed"][0]["facts"][0]["after"].asString().empty());
}

TEST(SnapshotDiff, ARemovedComponentListsWhatItHad) {
    // Every fact of 计数器-1 is dropped: its component, rect and attribute.
    const Snapshot demo = Demo();
    Snapshot after;
    for (const auto& [k, f] : demo.Facts())
        if (f.component != "计数器-1") after.Add(f);
    const SnapshotDiff d = Diff(Demo(), after);
    ASSERT_EQ(d.components.size(), 1u);
    EXPECT_EQ(d.components[0].kind, ComponentDiff::Kind::kRemoved);
    EXPECT_EQ(d.components[0].type, "计数器");
    EXPECT_EQ(d.components[0].facts.size(), 3u) << "component, rect and attribute";
    EXPECT_TRUE(d.components[0].moves.empty()) << "a removed box did not move";
}

TEST(SnapshotDiff, VolatileValuesAreComparedOnlyWhenAsked) {
    // Only a volatile value changes, so the default options report nothing.
    const Snapshot after = With(Demo(), {FactKind::kVolatile, "与门-1", "输出", "true"});
    EXPECT_TRUE(Diff(Demo(), after).Empty());
    // DiffOptions{true} turns on the comparison of volatile values, making that one fact a change.
    const SnapshotDiff d = Diff(Demo(), after, DiffOptions{true});
    ASSERT_EQ(d.Count(ComponentDiff::Kind::kChanged), 1u);
    EXPECT_TRUE(d.components[0].facts[0].after->IsVolatile());
    // A value that stops being volatile is a real change (the attribute became writable).
    const Snapshot writable = With(Demo(), {FactKind::kAttr, "与门-1", "输出", "false"});
    EXPECT_EQ(Diff(Demo(), writable).Count(ComponentDiff::Kind::kChanged), 1u);
}

TEST(SnapshotDiff, ARectangleBecomingARouteIsAChangeNotAMove) {
    const Snapshot demo = Demo();
    Snapshot after;
    for (const auto& [k, f] : demo.Facts())
        if (f.kind != FactKind::kRect || f.component != "与门-1") after.Add(f);
    // The route carries the exact text of the old rect; since the kind differs it must count as a
    // change, not a move.
    after.Add({FactKind::kRoute, "与门-1", "", "(260,205),(380,265)"});
    const SnapshotDiff d = Diff(Demo(), after);
    EXPECT_EQ(d.Moved(), 0u);
    EXPECT_EQ(d.Count(ComponentDiff::Kind::kChanged), 1u);
}

TEST(SnapshotJson, GroupsEachComponentsFacts) {
    // The JSON groups facts under each component in the snapshot's order, giving three entries.
    const Json::Value j = SnapshotToJson(Demo());
    EXPECT_EQ(j["format"].asString(), "kvs-snapshot");
    ASSERT_EQ(j["components"].size(), 3u);
    const Json::Value& gate = j["components"][0];
    EXPECT_EQ(gate["name"].asString(), "与门-1");
    EXPECT_EQ(gate["rect"].asString(), "(260,205),(380,265)");
    EXPECT_EQ(gate["inputs"]["输入1"].asString(), "定时器-5:输出");
    EXPECT_EQ(gate["outputs"][0].asString(), "输出");
    EXPECT_EQ(gate["volatile"]["输出"].asString(), "false");
    // Demo has no comment fact, so no comment member is written at all.
    EXPECT_FALSE(gate.isMember("comment"));
    EXPECT_EQ(j["components"][1]["route"].asString(), "4,(174,290),(265,245),")
        << "槽 sorts before 计";
}

}  // namespace
}  // namespace kvs::snap
