/*
 * Flattens a SnapshotDiff into display rows, each naming its parent by index, so the dialog can
 * build the tree in one pass. Groups come first, then component rows, then their fact rows.
 * FactLabel gives each fact its label, and DiffSummary condenses the counts into one line.
 */
#include "snapview/diff_rows.h"

using kvs::snap::ComponentDiff;
using kvs::snap::Fact;
using kvs::snap::FactChange;
using kvs::snap::FactKind;
using kvs::snap::SnapshotDiff;

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// An absent side gives an empty string, which is the blank cell for a fact that is new or gone.
QString ValueOf(const std::optional<Fact>& fact) {
    if (!fact) return {};
    // A component line's value is its type, which its own row already names.
    return Q(fact->value);
}

// Fact rows hang under the row at index parent, and each takes its label from f.Either().
void AddFacts(std::vector<TDiffRow>& rows, int parent, const std::vector<FactChange>& facts) {
    for (const FactChange& f : facts)
        rows.push_back({TDiffRow::Level::Fact, parent, FactLabel(f.Either()), ValueOf(f.before),
                        ValueOf(f.after)});
}

}  // namespace

QString FactLabel(const Fact& fact) {
    switch (fact.kind) {
        case FactKind::kComponent:
            return QStringLiteral("类型");
        case FactKind::kRect:
            return QStringLiteral("位置");
        case FactKind::kRoute:
            return QStringLiteral("路径");
        case FactKind::kComment:
            return QStringLiteral("注释");
        case FactKind::kAttr:
            return Q(fact.name);
        case FactKind::kVolatile:
            return Q(fact.name) + QStringLiteral(" (运行值)");
        case FactKind::kIn:
            return QStringLiteral("输入 ") + Q(fact.name);
        case FactKind::kOut:
            return QStringLiteral("输出 ") + Q(fact.name);
    }
    // Reached only for a kind value outside the named ones; it falls back to the fact's name.
    return Q(fact.name);
}

std::vector<TDiffRow> DiffRows(const SnapshotDiff& diff) {
    std::vector<TDiffRow> rows;
    const auto component = [](const ComponentDiff& c) {
        return Q(c.component) + QStringLiteral(" (") + Q(c.type) + u')';
    };
    const auto group = [&](const QString& title, size_t count) {
        rows.push_back(
            {TDiffRow::Level::Group, -1, QStringLiteral("%1 (%2)").arg(title).arg(count), {}, {}});
        // Returns the index of the new group row, which its component rows use as their parent.
        return int(rows.size()) - 1;
    };
    struct Section {
        const char* title;
        ComponentDiff::Kind kind;
    };
    const Section sections[] = {{"新增组件", ComponentDiff::Kind::kAdded},
                                {"删除组件", ComponentDiff::Kind::kRemoved},
                                {"修改的组件", ComponentDiff::Kind::kChanged}};
    for (const Section& s : sections) {
        const size_t count = diff.Count(s.kind);
        // A kind with a zero count gets no group row at all.
        if (!count) continue;
        const int g = group(QString::fromUtf8(s.title), count);
        for (const ComponentDiff& c : diff.components) {
            // A component of this kind with no facts gets no row here. One with moves can still
            // appear under the moved group.
            if (c.kind != s.kind || c.facts.empty()) continue;
            rows.push_back({TDiffRow::Level::Component, g, component(c), {}, {}});
            // The component row was just pushed, so the size minus one is its index.
            AddFacts(rows, int(rows.size()) - 1, c.facts);
        }
    }
    // Moves come from c.moves, not from c.facts, so one component can appear both here and under
    // its kind.
    if (const size_t moved = diff.Moved()) {
        const int g = group(QStringLiteral("移动的组件"), moved);
        for (const ComponentDiff& c : diff.components) {
            if (c.moves.empty()) continue;
            rows.push_back({TDiffRow::Level::Component, g, component(c), {}, {}});
            AddFacts(rows, int(rows.size()) - 1, c.moves);
        }
    }
    return rows;
}

QString DiffSummary(const SnapshotDiff& diff) {
    return QStringLiteral("%1 处不同 (%2 新增, %3 删除, %4 修改, %5 移动)")
        .arg(diff.components.size())
        .arg(diff.Count(ComponentDiff::Kind::kAdded))
        .arg(diff.Count(ComponentDiff::Kind::kRemoved))
        .arg(diff.Count(ComponentDiff::Kind::kChanged))
        .arg(diff.Moved());
}
