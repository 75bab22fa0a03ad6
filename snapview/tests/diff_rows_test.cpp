// The difference dialog's rows as a plain function of the difference, and the snapshot files
// beside a project: names, whole files only, reasons for refusal.
#include "snapview/diff_rows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "snapshot/snapshot_text.h"
#include "snapview/snapshot_files.h"

using kvs::snap::Fact;
using kvs::snap::FactKind;
using kvs::snap::Snapshot;

namespace {

// Builds a snapshot by adding the facts in the order given. Each Add must report success, so a
// fact the snapshot refuses fails the test where the list is written.
Snapshot Make(const std::vector<Fact>& facts) {
    Snapshot s;
    for (const Fact& f : facts) EXPECT_TRUE(s.Add(f));
    return s;
}

// A row as "depth|text|before|after", depth from the parent chain.
std::vector<std::string> Flatten(const std::vector<TDiffRow>& rows) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Depth is the number of steps up the parent chain until a negative parent is reached. For
        // example, a value row under a component row, which is itself under a group heading with
        // parent -1, has depth 2.
        int depth = 0;
        for (int p = rows[i].parent; p >= 0; p = rows[size_t(p)].parent) {
            // Requiring each parent to lie before its child keeps the rows in pre-order: a heading
            // first, then its components, then their values.
            EXPECT_LT(size_t(p), i) << "a parent comes before its children";
            ++depth;
        }
        // Empty before or after values leave nothing between the bars. So "0|新增组件 (1)||" is a
        // heading, and "2|类型||数值常量" is a value present only after.
        out.push_back(std::to_string(depth) + "|" + rows[i].text.toStdString() + "|" +
                      rows[i].before.toStdString() + "|" + rows[i].after.toStdString());
    }
    return out;
}

}  // namespace

// The pair covers each group: a component present only after (added), one present only before
// (removed), one whose attribute and input link changed and that also moved, one whose rectangle
// alone differs, and a volatile value that changes without counting.
TEST(DiffRows, GroupsAddedRemovedChangedAndMovedWithOldAndNewValues) {
    using K = FactKind;
    const Snapshot before = Make({
        {K::kComponent, "与门-1", "", "与门"},
        {K::kRect, "与门-1", "", "(0,0),(10,10)"},
        {K::kIn, "与门-1", "输入1", ""},
        {K::kComponent, "计数器-1", "", "计数器"},
        {K::kRect, "计数器-1", "", "(20,0),(30,10)"},
        {K::kAttr, "计数器-1", "计数上限", "10"},
        {K::kVolatile, "计数器-1", "计数值", "3"},
        {K::kComponent, "定时器-2", "", "定时器"},
        {K::kComment, "定时器-2", "", "旧的"},
    });
    const Snapshot after = Make({
        {K::kComponent, "与门-1", "", "与门"},
        {K::kRect, "与门-1", "", "(5,0),(15,10)"},  // moved only
        {K::kIn, "与门-1", "输入1", ""},
        {K::kComponent, "计数器-1", "", "计数器"},
        {K::kRect, "计数器-1", "", "(20,5),(30,15)"},  // moved and changed
        {K::kAttr, "计数器-1", "计数上限", "20"},
        {K::kVolatile, "计数器-1", "计数值", "9"},  // volatile: not a difference
        {K::kIn, "计数器-1", "复位", "与门-1:输出"},
        {K::kComponent, "数值常量-1", "", "数值常量"},
        {K::kAttr, "数值常量-1", "值", "1"},
    });
    // Groups come in a fixed order: added, removed, changed, moved, each heading with its count.
    // 计数器-1 appears under both changed and moved, and its rectangle is listed only under moved.
    const std::vector<std::string> expected = {
        "0|新增组件 (1)||",
        "1|数值常量-1 (数值常量)||",
        "2|类型||数值常量",
        "2|值||1",
        "0|删除组件 (1)||",
        "1|定时器-2 (定时器)||",
        "2|类型|定时器|",
        "2|注释|旧的|",
        "0|修改的组件 (1)||",
        "1|计数器-1 (计数器)||",
        "2|计数上限|10|20",
        "2|输入 复位||与门-1:输出",
        "0|移动的组件 (2)||",
        "1|与门-1 (与门)||",
        "2|位置|(0,0),(10,10)|(5,0),(15,10)",
        "1|计数器-1 (计数器)||",
        "2|位置|(20,0),(30,10)|(20,5),(30,15)",
    };
    const kvs::snap::SnapshotDiff diff = kvs::snap::Diff(before, after);
    EXPECT_EQ(Flatten(DiffRows(diff)), expected);
    // The total counts distinct components, not group entries. 1 + 1 + 1 + 2 entries make 5, but
    // 计数器-1 is both changed and moved, so the total is 4.
    EXPECT_EQ(DiffSummary(diff).toStdString(), "4 处不同 (1 新增, 1 删除, 1 修改, 2 移动)");

    // Asked for, the volatile value is a change like any other; nothing differs: no rows.
    kvs::snap::DiffOptions all;
    // With includeVolatile set, the counter's running value becomes a change row, 3 to 9, and its
    // label carries a volatile suffix.
    all.includeVolatile = true;
    const std::vector<std::string> withVolatile =
        Flatten(DiffRows(kvs::snap::Diff(before, after, all)));
    EXPECT_NE(std::find(withVolatile.begin(), withVolatile.end(), "2|计数值 (运行值)|3|9"),
              withVolatile.end());
    // Comparing a snapshot with itself gives no rows at all, not empty group headings.
    EXPECT_TRUE(DiffRows(kvs::snap::Diff(after, after)).empty());
}

TEST(SnapshotFiles, TheSnapshotBesideAProjectReplacesItsSuffix) {
    // The cases cover each rule: the suffix matches case-insensitively ("a.KVS"); only a final
    // ".kvs" is replaced; a name without it keeps its whole name plus the suffix; a ".kvs" in a
    // folder name is left alone; relative paths stay relative.
    const struct {
        const char* project;
        const char* snapshot;
    } cases[] = {
        {"/p/工程.kvs", "/p/工程.snapshot.txt"},
        {"/p/a.KVS", "/p/a.snapshot.txt"},
        {"/p/a.kvs.bak", "/p/a.kvs.bak.snapshot.txt"},
        {"/p.kvs/noext", "/p.kvs/noext.snapshot.txt"},
        {"rel.kvs", "rel.snapshot.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SnapshotPathFor(QString::fromUtf8(c.project)).toStdString(), c.snapshot)
            << c.project;
}

TEST(SnapshotFiles, ReadsWholeSnapshotsAndNamesWhyOthersAreRefused) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    // The attribute name holds a space and its value holds ';', '=' and a newline. WriteText must
    // escape these for the read-back snapshot to compare equal.
    const Snapshot s = Make({{FactKind::kComponent, "与门-1", "", "与门"},
                             {FactKind::kAttr, "与门-1", "名 称", "a;b=c\n"}});
    const std::string text = kvs::snap::WriteText(s);
    QString error;
    ASSERT_TRUE(WriteTextFile(dir.filePath("s.snapshot.txt"), text, &error)) << error.toStdString();
    Snapshot back;
    ASSERT_TRUE(ReadSnapshotFile(dir.filePath("s.snapshot.txt"), &back, &error));
    EXPECT_EQ(back, s);

    // A cut file, something else, a folder and a missing file are refused and say why; what
    // was read into stays as it was.
    const std::string cut = text.substr(0, text.rfind("end"));
    ASSERT_TRUE(WriteTextFile(dir.filePath("cut.txt"), cut, &error));
    // A file in another format is refused at its first line, and the message names that line.
    ASSERT_TRUE(WriteTextFile(dir.filePath("other.txt"), "[组件管理器]\n", &error));
    const struct {
        const char* name;
        const char* says;
    } refused[] = {{"cut.txt", "no end line"},
                   {"other.txt", "line 1"},
                   {".", "无法读取"},
                   {"missing.txt", "无法读取"}};
    // Each refusal must name its reason. back must still equal s, so a failed read leaves its
    // target untouched.
    for (const auto& r : refused) {
        error.clear();
        EXPECT_FALSE(ReadSnapshotFile(dir.filePath(r.name), &back, &error)) << r.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(r.says))) << error.toStdString();
        EXPECT_EQ(back, s);
    }

    // A write that cannot be done keeps the file that was there.
    EXPECT_FALSE(WriteTextFile(dir.filePath("nofolder/x.txt"), text, &error));
    // A path inside a folder that does not exist cannot be written, and the failure must come with
    // an error text.
    EXPECT_FALSE(error.isEmpty());
}
