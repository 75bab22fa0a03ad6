// The history's rules without a device: which steps an undo, a redo, a refusal and a new step
// leave on each side, the menu texts, the limit, and new names carried into every kept step.
#include "diagram/model/undo_stack.h"

#include <gtest/gtest.h>

#include <QStringList>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A step whose plan is one value write of its title, so that where a step went can be told.
TUndoStep Step(const QString& title) {
    TEditWrite w;
    w.component = title;
    w.attribute = QStringLiteral("区域位置");
    return TUndoStep{title, {w}};
}

// The titles on each side, "A B | C", each side's next step last.
QString Sides(CUndoStack& stack) {
    QStringList undo, redo;
    CUndoStack copy = stack;
    while (copy.CanUndo()) undo.prepend(copy.TakeUndo().title);
    while (copy.CanRedo()) redo.prepend(copy.TakeRedo().title);
    return (undo.join(' ') + QStringLiteral(" | ") + redo.join(' ')).trimmed();
}

TEST(UndoStack, OperationsLeaveTheStepsThatCanStillApply) {
    // Operations: "+X" pushes step X, "u"/"r" undo/redo that worked, "U"/"R" undo/redo that was
    // refused with nothing written, "t"/"T" undo/redo whose writes were taken back.
    struct Case {
        const char* ops;
        const char* sides;
        const char* undoText;
        const char* redoText;
    } cases[] = {
        {"", "|", "撤销", "重做"},
        {"+A +B", "A B |", "撤销 B", "重做"},
        {"+A +B u", "A | B", "撤销 A", "重做 B"},
        {"+A +B u u r", "A | B", "撤销 A", "重做 B"},
        {"+A +B u +C", "A C |", "撤销 C", "重做"},  // a new step ends the redo side
        {"+A +B +C U", "| ", "撤销", "重做"},       // B and A relied on C
        {"+A +B +C u U", "| C", "撤销", "重做 C"},  // the redo side stays
        {"+A +B +C u u u R", "|", "撤销", "重做"},  // B and C relied on A
        {"+A +B u u r R", "A |", "撤销 A", "重做"},
        {"+A +B u t", "A | B", "撤销 A", "重做 B"},
        {"+A +B u u T", "| B A", "撤销", "重做 A"},
    };
    for (const Case& c : cases) {
        CUndoStack stack;
        for (const QString& op : QString::fromUtf8(c.ops).split(' ', Qt::SkipEmptyParts)) {
            if (op.startsWith('+')) stack.Push(Step(op.mid(1)));
            // A step made in reverse keeps its title.
            if (op == "u") stack.Undone(stack.TakeUndo());
            if (op == "r") stack.Redone(stack.TakeRedo());
            if (op == "U") stack.TakeUndo(), stack.UndoRefused();
            if (op == "R") stack.TakeRedo(), stack.RedoRefused();
            if (op == "t") stack.UndoTakenBack(stack.TakeUndo());
            if (op == "T") stack.RedoTakenBack(stack.TakeRedo());
        }
        EXPECT_EQ(Sides(stack), QString::fromUtf8(c.sides).trimmed()) << c.ops;
        EXPECT_EQ(stack.UndoText(), QString::fromUtf8(c.undoText)) << c.ops;
        EXPECT_EQ(stack.RedoText(), QString::fromUtf8(c.redoText)) << c.ops;
    }
}

TEST(UndoStack, KeepsTheNewestStepsUpToItsLimitAndNoStepWithoutWrites) {
    CUndoStack stack(2);
    stack.Push(TUndoStep{QStringLiteral("empty"), {}});
    for (const char* t : {"A", "B", "C"}) stack.Push(Step(QString::fromUtf8(t)));
    EXPECT_EQ(Sides(stack), QStringLiteral("B C |"));
    stack.Undone(stack.TakeUndo());
    stack.Redone(stack.TakeRedo());
    EXPECT_EQ(Sides(stack), QStringLiteral("B C |"));
    stack.Clear();
    EXPECT_FALSE(stack.CanUndo() || stack.CanRedo());
}

TEST(UndoStack, NewNamesReachEveryKeptStepAtOnce) {
    const QString t1 = QStringLiteral("定时器-1"), t2 = QStringLiteral("定时器-2"),
                  t3 = QStringLiteral("定时器-3");
    using K = TEditWrite::Kind;
    struct Case {
        K kind;
        QString component, attribute, before, after;
        QString component2, before2, after2;  // expected
    } cases[] = {
        // 1 became 2 and 2 became 3 in the same replay: neither is renamed twice.
        {K::Value, t1, "区域位置", "(1,1),(2,2)", "(3,3),(4,4)", t2, "(1,1),(2,2)", "(3,3),(4,4)"},
        {K::Value, t2, "用户注释", t1, t1, t3, t1, t1},  // a comment is text, not a name
        {K::Value, "槽位连接线-1", "发送槽位", "", t1 + ":输出", "槽位连接线-1", "", t2 + ":输出"},
        {K::Value, "槽位连接线-1", "接收槽位", "", t2 + ":输入", "槽位连接线-1", "", t3 + ":输入"},
        {K::Value, "槽位连接线-1", "发送槽位", "", t1 + "0:输出", "槽位连接线-1", "",
         t1 + "0:输出"},
        {K::Link, t2, "输入", t1 + ":输出", "", t3, t2 + ":输出", ""},
        {K::Delete, t1, "", "", "", t2, "", ""},
        {K::Create, "定时器", "", "", t2, "定时器", "", t3},  // stands in for the renamed one
    };
    for (const Case& c : cases) {
        TEditWrite w;
        w.kind = c.kind;
        w.component = c.component;
        w.attribute = c.attribute;
        w.before = c.before;
        w.after = c.after;
        w.kept = {{QStringLiteral("发送槽位"), t1 + ":输出"}, {QStringLiteral("用户注释"), t1}};
        CUndoStack stack;
        stack.Push(TUndoStep{QStringLiteral("连接 ") + t1 + ":输出 → " + t2 + ":输入", {w}});
        stack.Undone(stack.TakeUndo());
        stack.Push(TUndoStep{QStringLiteral("移动 ") + t1, {w}});
        stack.Rename({{t1, t2}, {t2, t3}});
        const TUndoStep undo = stack.TakeUndo();
        EXPECT_EQ(undo.title, QStringLiteral("移动 ") + t2);
        // Pushing ended the redo side; the renamed undo step is what is left to check.
        const TEditWrite& r = undo.plan.at(0);
        const std::string what = (c.component + " " + c.attribute).toStdString();
        EXPECT_EQ(r.component, c.component2) << what;
        EXPECT_EQ(r.before, c.before2) << what;
        EXPECT_EQ(r.after, c.after2) << what;
        EXPECT_EQ(r.kept[0].second, t2 + ":输出") << what;
        EXPECT_EQ(r.kept[1].second, t1) << what;
    }
    // Titles of link steps name slots.
    CUndoStack stack;
    stack.Push(Step(QStringLiteral("连接 ") + t1 + ":输出 → " + t2 + ":输入"));
    stack.Rename({{t1, t2}, {t2, t3}});
    EXPECT_EQ(stack.NextUndo()->title, QStringLiteral("连接 ") + t2 + ":输出 → " + t3 + ":输入");
}

}  // namespace
