// How the grid's rows come out of the device's attribute records: each row kind, options,
// read-only, the box-shaping flag, order, the slot view, and replies that lie about their size.
#include "browser/property_rows.h"

#include <gtest/gtest.h>

#include "device/tests/reply_builder.h"

namespace {
// Row names in build order, for comparing whole lists.
QStringList Names(const PropRows& rows) {
    QStringList n;
    for (const auto& r : rows) n << r->Name();
    return n;
}
}  // namespace

// Every record after the component record becomes a row in reply order, except the kind-7 record,
// which gives none.
TEST(PropertyRows, EachRecordKindGivesItsRowInReplyOrder) {
    const QByteArray reply =
        BuildAttrReply(2, {Comp("信号发生器-2"),
                           Attr(2, 0, {"启动频率_KHz", "1.5"}),
                           Attr(4, 0, {"波形类型", "正弦波", "方波", "正弦波", "方波", "三角波"}),
                           Attr(4, 0, {"空枚举", "x"}),
                           Attr(5, 0, {"启用输出", "true"}),
                           Attr(5, 0, {"大写", "TRUE"}),
                           Attr(5, 0, {"空", ""}),
                           Attr(10, 0, {"清零", "whatever"}),
                           Attr(1, 1, {"运算状态", "ok"}),
                           Attr(3, 2, {"输入槽位个数", "2"}),
                           {7, 0, 0, 0, {"其他记录"}}});
    ComponentRows built = BuildComponentRows(reply);
    ASSERT_TRUE(built.hasComponent);
    EXPECT_EQ(built.component, "信号发生器-2");
    ASSERT_EQ(Names(built.rows), QStringList({"启动频率_KHz", "波形类型", "空枚举", "启用输出",
                                              "大写", "空", "清零", "运算状态", "输入槽位个数"}));

    struct Expect {
        QString value;
        QStringList options;
        bool allowEdit, enabled, command, shapes;
    };
    const QStringList tf = {"True", "False"};
    // Entry i is checked against built row i, so this table follows the name order asserted above.
    const Expect expected[] = {
        {"1.5", {}, true, true, false, false},
        // options in record order, the repeated "方波" once, no free typing
        {"正弦波", {"方波", "正弦波", "三角波"}, false, true, false, false},
        {"x", {}, false, true, false, false},  // an enumeration of two texts has no options
        {"True", tf, false, true, false, false},
        {"False", tf, false, true, false, false},  // only "true" is True
        {"False", tf, false, true, false, false},
        {"", {}, false, true, true, false},  // a command shows no value
        {"ok", {}, true, false, false, false},
        {"2", {}, true, true, false, true},
    };
    for (size_t i = 0; i < built.rows.size(); ++i) {
        const CBaseProp& row = *built.rows[i];
        SCOPED_TRACE(row.Name().toStdString());
        EXPECT_EQ(row.Value(), expected[i].value);
        EXPECT_EQ(row.Options(), expected[i].options);
        EXPECT_EQ(row.AllowEdit(), expected[i].allowEdit);
        EXPECT_EQ(row.IsEnabled(), expected[i].enabled);
        EXPECT_EQ(row.IsCommand(), expected[i].command);
        EXPECT_EQ(row.ShapesBox(), expected[i].shapes);
        // A freshly built row is never modified, whatever its kind.
        EXPECT_FALSE(row.IsModified());
    }
}

TEST(PropertyRows, BooleanRowsSendLowerCaseAndOthersTheirText) {
    ComponentRows built = BuildComponentRows(BuildAttrReply(
        2, {Comp("开关-1"), Attr(5, 0, {"开关状态", "false"}), Attr(8, 0, {"脚本代码", "a b"})}));
    ASSERT_EQ(built.rows.size(), 2u);
    // "True" sends "true" and counts as modified against the record's "false".
    built.rows[0]->SetValue("True");
    EXPECT_EQ(built.rows[0]->TextToSend(), "true");
    EXPECT_TRUE(built.rows[0]->IsModified());
    built.rows[0]->SetValue("False");
    EXPECT_EQ(built.rows[0]->TextToSend(), "false");
    // Back to the value the record gave, the row is no longer modified.
    EXPECT_FALSE(built.rows[0]->IsModified());
    built.rows[1]->SetValue(" typed as is;");
    // Text rows send exactly what was typed, with the leading space and the semicolon kept.
    EXPECT_EQ(built.rows[1]->TextToSend(), " typed as is;");
}

TEST(PropertyRows, RepliesThatLieAboutTheirSizeGiveOnlyWholeRecords) {
    QByteArray reply =
        BuildAttrReply(2, {Comp("与门-1"), Attr(2, 0, {"甲", "1"}), Attr(2, 0, {"乙", "2"})});
    const QByteArray whole = reply;
    // The last record cut off, the head's length still claiming all of it.
    reply.chop(3);
    // Only the whole first record survives; the cut-off second one gives no row, not a partial
    // one.
    EXPECT_EQ(Names(BuildComponentRows(reply).rows), QStringList({"甲"}));
    // A head alone, and less than a head.
    EXPECT_TRUE(BuildComponentRows(whole.left(12)).rows.empty());
    // Five bytes are less than a head, so not even the component is known.
    EXPECT_FALSE(BuildComponentRows(whole.left(5)).hasComponent);
    EXPECT_FALSE(BuildComponentRows(QByteArray()).hasComponent);
    // A record whose texts run without their NUL gives empty texts, not bytes beyond it.
    QByteArray open = BuildAttrReply(2, {Attr(2, 0, {"丙", "3"})});
    // Only the final byte, the last text's terminator, is replaced.
    open[open.size() - 1] = 'x';
    ComponentRows rows = BuildComponentRows(open);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0]->Name(), "丙");
    // The name 丙 still reads whole, while the unterminated value comes out empty.
    EXPECT_EQ(rows.rows[0]->Value(), "");
}

TEST(PropertyRows, SlotViewShowsTheSlotAndTheLinkOfAReceivingSlot) {
    struct Case {
        const char* what;
        AttrRecordSpec record;
        QStringList names;
        QString value;
        bool linkAsked;
    };
    const Case cases[] = {
        {"receiving boolean, read-only bit set",
         Attr(5, 1 | 4, {"输入1", "true"}, 1),
         {"输入1", "链接到输出"},
         "True",
         true},
        {"sending number", Attr(2, 0, {"输出", "3.5"}, 3), {"输出"}, "3.5", false},
        {"enumeration typed slot is free text",
         Attr(4, 0, {"模式", "a", "a", "b"}, 3),
         {"模式"},
         "a",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool asked = false;
        // The callback stands for the device's link query; asked records whether the builder
        // called it.
        PropRows rows = BuildSlotRows(c.record.texts[0], BuildAttrReply(3, {c.record}), [&asked] {
            asked = true;
            return QStringLiteral("定时器-5:输出");
        });
        EXPECT_EQ(Names(rows), c.names);
        // Only the receiving slot asks for its link, so a sending slot costs no extra query.
        EXPECT_EQ(asked, c.linkAsked);
        ASSERT_FALSE(rows.empty());
        // The slot's own row is enabled even with the read-only bit set in its record.
        EXPECT_TRUE(rows[0]->IsEnabled());
        EXPECT_EQ(rows[0]->Value(), c.value);
        // Options appear only for a boolean slot; an enumeration slot gets none and is typed
        // freely.
        EXPECT_TRUE(rows[0]->Options().isEmpty() == (c.record.type != 5));
        if (rows.size() == 2) {
            EXPECT_FALSE(rows[1]->IsEnabled());
            EXPECT_EQ(rows[1]->Value(), "定时器-5:输出");
        }
    }
    // An empty reply gives no rows at all.
    EXPECT_TRUE(BuildSlotRows("x", QByteArray(), [] { return QString(); }).empty());
}
