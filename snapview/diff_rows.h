// The rows of the difference dialog's tree, built from a snapshot difference by a plain
// function (the dialog only shows them). Four groups, each present only when it holds
// something: components added, removed, changed, and moved (a box's rectangle or a link's
// route, apart from real changes). Under a component its facts with the value in the snapshot
// (before) and on the device (after).
//
// Pure functions; thread-safe.
#pragma once

#include <QString>
#include <vector>

#include "snapshot/snapshot_diff.h"

struct TDiffRow {
    enum class Level { Group, Component, Fact };
    Level level = Level::Group;
    int parent = -1;  // index of the parent row; -1 for a group
    QString text;     // group title, "name (type)", or the fact's label
    QString before;   // facts only: the value before ("" when the fact is new)
    QString after;    // facts only: the value after ("" when the fact is gone)
    bool operator==(const TDiffRow&) const = default;
};

// Parents come before their children, in the order the tree shows them.
std::vector<TDiffRow> DiffRows(const kvs::snap::SnapshotDiff& diff);

// How a fact is named in the tree: "类型", "位置", "路径", "注释", an attribute's name, a
// volatile value's name with " (运行值)", "输入 slot" (its value: the send slot linked to it),
// "输出 slot".
QString FactLabel(const kvs::snap::Fact& fact);

// "N 处不同 (a 新增, r 删除, c 修改, m 移动)": N components differ; one that changed and
// moved counts once in N and in both of the last two.
QString DiffSummary(const kvs::snap::SnapshotDiff& diff);
