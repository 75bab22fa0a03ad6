// The diagram model and its controller against the scripted device under a real device model,
// without a network: what each edit writes and how it is reversed, link making, boxes rebuilt
// and moved by other panes, and what the diagram shows when the device refuses or falls silent.
#include "diagram/model/diagram_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "device/fake_device.h"
#include "device/tests/reply_builder.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "diagram/model/diagram_controller.h"
#include "diagram/model/diagram_edits.h"
#include "geometry/link_route.h"
#include "kvsh_records.h"
#include "model/device_model.h"

// Readable strings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kTimer = QStringLiteral("定时器-1");
const QString kCounter = QStringLiteral("计数器-1");
const QString kLink1 = QStringLiteral("槽位连接线-1");  // 定时器-1:输出 -> 计数器-1:计数输入
const QString kLink2 = QStringLiteral("槽位连接线-2");  // 定时器-1:输出 -> 计数器-1:复位
const QString kArea = QStringLiteral("区域位置");
const QString kTimerOut = QStringLiteral("定时器-1:输出");
const QString kCounterIn = QStringLiteral("计数器-1:计数输入");
const QString kCounterReset = QStringLiteral("计数器-1:复位");

// A slot-info reply: the component record, then (role, flags, name) per slot in reply order.
QByteArray Slots(const QString& component, std::vector<std::tuple<int, int, QString>> parts) {
    std::vector<AttrRecordSpec> records{Comp(component)};
    for (const auto& [role, flags, name] : parts) records.push_back(Attr(1, flags, {name}, role));
    return BuildAttrReply(12, records);
}

// The requests that change the device, as the fake device logs them.
QStringList WritesIn(const QStringList& log) {
    QStringList writes;
    for (const QString& line : log)
        if (line.startsWith("Set") || line.startsWith("DelComponent") ||
            line.startsWith("Text 10 "))
            writes << line;
    return writes;
}

// A write as one line; "?" stands for a value not known.
QString Line(const TEditWrite& w) {
    auto known = [](const QString& v) { return v.isNull() ? QStringLiteral("?") : v; };
    switch (w.kind) {
        case TEditWrite::Kind::Value:
            return QStringLiteral("value %1.%2: %3 -> %4")
                .arg(w.component, w.attribute, known(w.before), known(w.after));
        case TEditWrite::Kind::Link:
            return QStringLiteral("link %1:%2: %3 -> %4")
                .arg(w.component, w.attribute, known(w.before), known(w.after));
        case TEditWrite::Kind::Create:
            return QStringLiteral("create %1 (%2)").arg(w.component, w.after);
        case TEditWrite::Kind::Delete:
            return QStringLiteral("delete %1").arg(w.component);
    }
    return QString();
}

QStringList Lines(const std::vector<TEditWrite>& writes) {
    QStringList lines;
    for (const TEditWrite& w : writes) lines << Line(w);
    return lines;
}

// Stands in for the view: records what the controller tells it.
class CRecordingHost : public IDiagramHost {
  public:
    bool CapturePointer() override { return true; }
    void ReleasePointer() override {}
    void Repaint() override {}
    void Inform(const QString& text) override { informs << text; }
    void SelectionPicked(const QString& name) override {
        told << "select " + (name.isNull() ? QStringLiteral("<null>") : name);
    }
    void DeleteRequested(const QString& name) override { told << "delete " + name; }
    void ItemPressed() override { ++pressed; }
    void OpenEditor(TDiagramEditor editor, const QString& component) override {
        told << (editor == TDiagramEditor::Expression ? "expression " : "script ") + component;
    }
    void OpenHelp(const QString& key) override { told << "help " + key; }
    QStringList informs, told;
    int pressed = 0;
};

// Two boxes and two links between them:
//   定时器-1 (100,50)-(180,90), send 输出 at (169,65)-(180,75), comment "定时"
//   计数器-1 (300,100)-(380,140), receive 复位 (300,108)-(311,118) and 计数输入
//   (300,121)-(311,131), send 计数值
class DiagramModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QObject::connect(&diagram, &CDiagramModel::EditMade, [this](const CDiagramEdit& edit) {
            titles << edit.Title();
            reversal = edit.Reversal();
        });
        Reset();
    }
    // A fresh device with the two boxes and their links, loaded.
    void Reset() {
        device = CFakeDevice{};
        device.SetValue(kTimer, kArea, "(100,50),(180,90)");
        device.SetValue(kTimer, "用户注释", "定时");
        device.SetRecords(12, kTimer, Slots(kTimer, {{KVS_ROLE_SEND, 0, "输出"}}));
        device.SetValue(kCounter, kArea, "(300,100),(380,140)");
        device.SetRecords(12, kCounter, CounterSlots(true));
        ScriptLink(kLink1, "4,(174,70),(239,70),(239,126),(305,126),", kTimerOut, kCounterIn);
        ScriptLink(kLink2, "4,(174,70),(200,70),(200,113),(305,113),", kTimerOut, kCounterReset);
        device.SetValue("槽位连接线", "创建的组件", kLink1 + ';' + kLink2 + ';');
        device.SetValue("组件管理器", "运行状态", "false");
        device.SetValue("开关", "总资源数", "4");
        device.SetValue("开关", "已用资源数", "0");
        device.SetRecords(12, "开关-1", Slots("开关-1", {{KVS_ROLE_RECEIVE, 0, "输入"}}));
        diagram.Load(kTimer + ';' + kCounter + ';' + kLink1 + ';' + kLink2 + ';');
        ASSERT_EQ(diagram.Items().All().size(), 4u);
        device.m_log.clear();
        device.m_printed.clear();
        reversal.clear();
    }

    static QByteArray CounterSlots(bool withReset) {
        std::vector<std::tuple<int, int, QString>> list{{KVS_ROLE_RECEIVE, 0, "计数输入"}};
        if (withReset) list.push_back({KVS_ROLE_RECEIVE, 0, "复位"});
        list.push_back({KVS_ROLE_SEND, 0, "计数值"});
        return Slots(kCounter, list);
    }
    void ScriptLink(const QString& name, const QString& route, const QString& from,
                    const QString& to) {
        device.SetValue(name, kArea, route);
        device.SetValue(name, "发送槽位", from);
        device.SetValue(name, "接收槽位", to);
    }
    const CComponentTrace* Box(const QString& name) { return diagram.Items().Box(name); }
    const CConnectTrace* Link(const QString& name) { return diagram.Items().Link(name); }
    QString Geometry(const QString& name) {
        const CBaseTrace* item = diagram.Items().Find(name);
        return item ? item->GeometryText() : QStringLiteral("<none>");
    }
    // The items that look selected.
    QStringList LookSelected() {
        QStringList names;
        for (const auto& item : diagram.Items().All())
            if (diagram.LookOf(*item).selected) names << item->Name();
        return names;
    }
    void Drag(TPoint from, TPoint to) {
        controller.Press(from, {});
        controller.Move({(from.x + to.x) / 2, (from.y + to.y) / 2}, true, {});
        controller.Move(to, true, {});
        controller.Release(to, {});
    }
    void Click(TPoint at) {
        controller.Press(at, {});
        controller.Release(at, {});
    }
    void DoubleClick(TPoint at) {
        Click(at);
        controller.DoubleClick();
    }
    // The links end on the slots and are painted above the boxes: a press on the box's body
    // brings it to the top before its slot is double-clicked.
    void DoubleClickSlot(TPoint body, TPoint slot) {
        Click(body);
        DoubleClick(slot);
    }
    static constexpr TPoint kTimerBody{140, 80}, kTimerOutAt{174, 70};
    static constexpr TPoint kCounterBody{340, 130}, kCounterInAt{305, 126}, kCounterOutAt{374, 120};
    // The follow-ups that wait for the event loop.
    static void Settle() { QCoreApplication::processEvents(); }

    CFakeDevice device;
    CDeviceModel model{device};
    CDiagramModel diagram{model};
    CRecordingHost host;
    CDiagramController controller{diagram, host};
    QStringList titles;
    std::vector<TEditWrite> reversal;
};

TEST_F(DiagramModelTest, LoadShowsBoxesAndLinksByTheirSlotNames) {
    EXPECT_EQ(Geometry(kTimer), "(100,50),(180,90)");
    EXPECT_EQ(Box(kTimer)->Comment(), "定时");
    ASSERT_EQ(Box(kCounter)->ReceiveSlots().size(), 2u);
    EXPECT_EQ(Box(kCounter)->ReceiveSlots()[1].name, kCounterIn);
    EXPECT_EQ(Link(kLink1)->FromSlot(), kTimerOut);
    EXPECT_EQ(Link(kLink1)->ToSlot(), kCounterIn);
    EXPECT_EQ(diagram.Items().LinksAt(kCounter), QStringList({kLink1, kLink2}));
    // What was read is what the device model knows.
    EXPECT_EQ(model.Known(kLink2, "接收槽位")->value, kCounterReset);
    EXPECT_NE(model.Slots(kCounter), nullptr);
    EXPECT_TRUE(device.m_printed.isEmpty()) << device.m_printed.join('\n').toStdString();
}

// Batch reads refused or garbled: the diagram read one value at a time is the same.
TEST_F(DiagramModelTest, LoadWithoutBatchReadsShowsTheSameDiagram) {
    auto items = [this] {
        QStringList lines;
        for (const auto& item : diagram.Items().All()) {
            lines << item->Name() + ' ' + item->GeometryText();
            if (const CComponentTrace* box = item->AsBox())
                lines << box->Comment() + QString::number(box->ReceiveSlots().size());
            if (const CConnectTrace* link = Link(item->Name()))
                lines << link->FromSlot() + '>' + link->ToSlot();
        }
        return lines;
    };
    const QStringList batched = items();
    const int batchedRequests = device.m_requests;
    device.RefuseBatches();
    diagram.Load(kTimer + ';' + kCounter + ';' + kLink1 + ';' + kLink2 + ';');
    EXPECT_EQ(items(), batched);
    EXPECT_TRUE(device.m_printed.isEmpty()) << device.m_printed.join('\n').toStdString();
    EXPECT_LT(batchedRequests, device.m_requests - batchedRequests);
}

// Whenever the device falls silent, the load stops with one message and says what it lacks;
// a link is drawn only with its route, a box only with its slots.
TEST_F(DiagramModelTest, LoadStoppedBySilenceDrawsOnlyWholeItems) {
    for (int answered = 0; answered < 9; ++answered) {  // the load makes 9 requests
        Reset();
        device.FallSilentAfter(answered);
        diagram.Load(kTimer + ';' + kCounter + ';' + kLink1 + ';' + kLink2 + ';');
        const CDiagramModel::TLoadReport& report = diagram.LoadReport();
        ASSERT_EQ(device.m_printed.size(), 2) << answered;
        EXPECT_EQ(device.m_printed[0], "加载图表: 下位机无应答") << answered;
        EXPECT_TRUE(device.m_printed[1].startsWith(CDiagramModel::IncompleteText(report)))
            << device.m_printed[1].toStdString();
        EXPECT_EQ(report.boxTotal, 2) << answered;
        EXPECT_EQ(report.boxes + report.links, int(diagram.Items().All().size())) << answered;
        for (const auto& item : diagram.Items().All()) {
            if (const CComponentTrace* box = item->AsBox())
                EXPECT_FALSE(box->SendSlots().empty() && box->ReceiveSlots().empty()) << answered;
            else
                EXPECT_FALSE(Link(item->Name())->ToSlot().isEmpty()) << answered;
        }
    }
}

TEST_F(DiagramModelTest, EveryEditWritesThroughTheModelAndKnowsItsReverse) {
    struct Case {
        const char* what;
        std::function<void()> edit;
        QStringList writes;    // as the device saw them
        QStringList reversal;  // the writes that undo them
    } cases[] = {
        {"move a box: its rectangle, then the routes that follow it",
         [this] {
             Drag({140, 80}, {140, 100});
         },
         {"SetAttributeVal 定时器-1.区域位置=(100,70),(180,110)",
          "SetAttributeVal 槽位连接线-2.区域位置=4,(174,90),(200,90),(200,113),(305,113),",
          "SetAttributeVal 槽位连接线-1.区域位置=4,(174,90),(239,90),(239,126),(305,126),"},
         {"value 槽位连接线-1.区域位置: 4,(174,90),(239,90),(239,126),(305,126), -> "
          "4,(174,70),(239,70),(239,126),(305,126),",
          "value 槽位连接线-2.区域位置: 4,(174,90),(200,90),(200,113),(305,113), -> "
          "4,(174,70),(200,70),(200,113),(305,113),",
          "value 定时器-1.区域位置: (100,70),(180,110) -> (100,50),(180,90)"}},
        {"move a route's point: link 1's point 2, routed by default",
         [this] {
             Drag({239, 126}, {260, 140});
         },
         {"SetAttributeVal 槽位连接线-1.区域位置=6,(174,70),(260,70),(260,140),(282,140),(282,"
          "126),(305,126),"},
         {"value 槽位连接线-1.区域位置: 6,(174,70),(260,70),(260,140),(282,140),(282,126),(305,"
          "126), -> 4,(174,70),(239,70),(239,126),(305,126),"}},
        {"drop a type",
         [this] {
             controller.Drop("开关", {400, 300});
         },
         {"Text 10 开关.", "SetAttributeVal 开关-1.区域位置=(400,300),(480,340)"},
         {"delete 开关-1"}},
        {"make a link",
         [this] {
             DoubleClickSlot(kTimerBody, kTimerOutAt);
             DoubleClickSlot(kCounterBody, kCounterInAt);  // link 1 was removed first
         },
         {"Text 10 槽位连接线.",
          "SetAttributeVal 槽位连接线-1.区域位置=4,(174,70),(239,70),(239,126),(305,126),",
          "SetAttributeVal 槽位连接线-1.发送槽位=定时器-1:输出",
          "SetAttributeVal 槽位连接线-1.接收槽位=计数器-1:计数输入",
          "SetAttributeLink 计数器-1.计数输入=定时器-1:输出"},
         {"link 计数器-1:计数输入: 定时器-1:输出 -> ?", "delete 槽位连接线-1"}},
        {"remove a link",
         [this] { diagram.Delete(kLink2); },
         {"SetAttributeLink 计数器-1.复位=", "DelComponent 槽位连接线-2"},
         {"create 槽位连接线 (槽位连接线-2)",
          "value 槽位连接线-2.区域位置: ? -> 4,(174,70),(200,70),(200,113),(305,113),",
          "value 槽位连接线-2.发送槽位: ? -> 定时器-1:输出",
          "value 槽位连接线-2.接收槽位: ? -> 计数器-1:复位",
          "link 计数器-1:复位: ? -> 定时器-1:输出"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        if (std::string(c.what) == "make a link") {
            ASSERT_TRUE(diagram.Delete(kLink1));
        }
        device.m_log.clear();
        c.edit();
        EXPECT_EQ(WritesIn(device.m_log), c.writes);
        EXPECT_EQ(Lines(reversal), c.reversal);
        EXPECT_TRUE(host.informs.isEmpty()) << host.informs.join('\n').toStdString();
        // Made on the device, the reversal puts back what the edit changed.
        device.m_log.clear();
        EXPECT_TRUE(CDiagramEdit::MakeWrites(model, reversal));
        EXPECT_EQ(WritesIn(device.m_log).size(), c.reversal.size());
        for (const TEditWrite& w : reversal) {
            if (w.kind == TEditWrite::Kind::Value) {
                EXPECT_EQ(device.Value(w.component, w.attribute), w.after) << Line(w).toStdString();
            }
        }
    }
}

TEST_F(DiagramModelTest, DeletingABoxRemovesItsLinksFirstAndItsReversalRenamesWhatIsMadeAgain) {
    model.CreateComponent("计数器");  // the device's next names are not the old ones
    device.m_log.clear();
    ASSERT_TRUE(diagram.Delete(kTimer));
    EXPECT_EQ(WritesIn(device.m_log),
              QStringList({"SetAttributeLink 计数器-1.计数输入=", "DelComponent 槽位连接线-1",
                           "SetAttributeLink 计数器-1.复位=", "DelComponent 槽位连接线-2",
                           "DelComponent 定时器-1"}));
    EXPECT_EQ(diagram.Items().All().size(), 1u);
    EXPECT_EQ(titles.last(), "删除 定时器-1");

    device.m_log.clear();
    ASSERT_TRUE(CDiagramEdit::MakeWrites(model, reversal));
    EXPECT_EQ(WritesIn(device.m_log),
              QStringList(
                  {"Text 10 定时器.", "SetAttributeVal 定时器-2.区域位置=(100,50),(180,90)",
                   "SetAttributeVal 定时器-2.用户注释=定时", "Text 10 槽位连接线.",
                   "SetAttributeVal 槽位连接线-3.区域位置=4,(174,70),(200,70),(200,113),(305,113),",
                   "SetAttributeVal 槽位连接线-3.发送槽位=定时器-2:输出",
                   "SetAttributeVal 槽位连接线-3.接收槽位=计数器-1:复位",
                   "SetAttributeLink 计数器-1.复位=定时器-2:输出", "Text 10 槽位连接线.",
                   "SetAttributeVal 槽位连接线-4.区域位置=4,(174,70),(239,70),(239,126),(305,126),",
                   "SetAttributeVal 槽位连接线-4.发送槽位=定时器-2:输出",
                   "SetAttributeVal 槽位连接线-4.接收槽位=计数器-1:计数输入",
                   "SetAttributeLink 计数器-1.计数输入=定时器-2:输出"}));
}

TEST_F(DiagramModelTest, LinkMakingIsAnExplicitStateWithEscapeAndRefusals) {
    using S = CDiagramModel::LinkMaking;
    auto state = [this] {
        return std::make_tuple(diagram.LinkState(), diagram.LinkFrom(), diagram.LinkTo());
    };
    const QString counterOut = QStringLiteral("计数器-1:计数值");
    // A send slot chosen, another one chosen instead, Escape.
    DoubleClickSlot(kTimerBody, kTimerOutAt);
    EXPECT_EQ(state(), std::make_tuple(S::SendChosen, kTimerOut, QString()));
    DoubleClickSlot(kCounterBody, kCounterOutAt);
    EXPECT_EQ(state(), std::make_tuple(S::SendChosen, counterOut, QString()));
    EXPECT_TRUE(controller.Key(TDiagramKey::Escape));
    EXPECT_EQ(state(), std::make_tuple(S::Idle, QString(), QString()));
    // A receive slot without a chosen send slot does nothing.
    DoubleClick(kCounterInAt);
    EXPECT_EQ(diagram.LinkState(), S::Idle);

    // A receive slot that a link touches: refused with the message, back to idle.
    DoubleClickSlot(kTimerBody, kTimerOutAt);
    DoubleClickSlot(kCounterBody, kCounterInAt);
    EXPECT_EQ(host.informs, QStringList{"该输入槽位已经有连接，请删除后再做此操作!"});
    EXPECT_EQ(diagram.LinkState(), S::Idle);

    // A device that refuses part of the link: what it made is taken back, no link is shown.
    ASSERT_TRUE(diagram.Delete(kLink1));
    ASSERT_TRUE(diagram.Delete(kLink2));
    device.m_log.clear();
    device.Refuse("槽位连接线-1.接收槽位");
    DoubleClickSlot(kTimerBody, kTimerOutAt);
    DoubleClickSlot(kCounterBody, kCounterInAt);
    EXPECT_EQ(WritesIn(device.m_log),
              QStringList(
                  {"Text 10 槽位连接线.",
                   "SetAttributeVal 槽位连接线-1.区域位置=4,(174,70),(239,70),(239,126),(305,126),",
                   "SetAttributeVal 槽位连接线-1.发送槽位=定时器-1:输出",
                   "SetAttributeVal 槽位连接线-1.接收槽位=计数器-1:计数输入",
                   "DelComponent 槽位连接线-1"}));
    EXPECT_EQ(host.informs.last(), "创建组件失败，请查看原因!");
    EXPECT_EQ(diagram.Items().LinkOnSlot(kCounterIn), nullptr);
    EXPECT_EQ(diagram.LinkState(), S::Idle);
    EXPECT_TRUE(device.m_printed.last().startsWith("连接 定时器-1:输出 → 计数器-1:计数输入 未完成"))
        << device.m_printed.last().toStdString();

    // Made: both slots stay marked until the next gesture.
    DoubleClickSlot(kTimerBody, kTimerOutAt);
    DoubleClick(kCounterOutAt);  // another send slot: the counter's
    DoubleClick(kCounterInAt);
    EXPECT_EQ(state(), std::make_tuple(S::Linked, counterOut, kCounterIn));
    ASSERT_NE(diagram.Items().LinkOnSlot(kCounterIn), nullptr);
    controller.Press({600, 600}, {});
    EXPECT_EQ(diagram.LinkState(), S::Idle);
}

TEST_F(DiagramModelTest, ANewLinksFirstRouteClearsBothBoxes) {
    // A receiver to the left of the sender: the plain route would cross both boxes.
    const QString kSwitch = QStringLiteral("开关-1"), kSwitchIn = QStringLiteral("开关-1:输入");
    ASSERT_EQ(diagram.Drop("开关", {0, 50}), CDiagramModel::DropOutcome::Done);
    const T_COMPONENT_INFO* in = diagram.Items().Part(kSwitchIn);
    ASSERT_NE(in, nullptr);
    const TPoint inAt = kvs::geometry::RectCentre(in->rect);
    DoubleClickSlot(kTimerBody, kTimerOutAt);
    DoubleClickSlot({40, 80}, inAt);
    ASSERT_EQ(diagram.LinkState(), CDiagramModel::LinkMaking::Linked);

    const CConnectTrace* link = diagram.Items().LinkOnSlot(kSwitchIn);
    ASSERT_NE(link, nullptr);
    const QString written = device.Value(link->Name(), kArea);
    EXPECT_EQ(written, link->GeometryText());
    TPoint read[kvs::geometry::kMaxTracePoints];
    int count = 0;
    ASSERT_TRUE(kvs::geometry::ParsePolylineText(written.toStdString(), read, &count));
    const std::vector<TPoint> route(read, read + count);
    ASSERT_GE(route.size(), 2u);
    EXPECT_EQ(route.front(), kTimerOutAt);
    EXPECT_EQ(route.back(), inAt);
    EXPECT_FALSE(kvs::geometry::RouteCrossesBoxes(route, Box(kTimer)->OuterRect(),
                                                  Box(kSwitch)->OuterRect()))
        << written.toStdString();
}

TEST_F(DiagramModelTest, RebuiltBoxKeepsTheLinksWhoseSlotsStillExist) {
    ASSERT_TRUE(diagram.SelectByName(kCounter));
    // The grid writes an attribute that shapes the box; the device drops the reset input.
    device.SetRecords(12, kCounter, CounterSlots(false));
    ASSERT_TRUE(model.WriteValue(kCounter, "输入个数", "1").Ok());
    // At once: the box has its new slots and is drawn on top, still selected.
    ASSERT_EQ(Box(kCounter)->ReceiveSlots().size(), 1u);
    EXPECT_EQ(diagram.Items().All().back()->Name(), kCounter);
    EXPECT_EQ(diagram.Selection().Primary(), kCounter);
    // At the next turn: the link into the vanished input goes (its dataflow went with the
    // input), the other follows its slot to the middle of the edge.
    device.m_log.clear();
    Settle();
    EXPECT_EQ(
        WritesIn(device.m_log),
        QStringList(
            {"DelComponent 槽位连接线-2",
             "SetAttributeVal 槽位连接线-1.区域位置=4,(174,70),(239,70),(239,120),(305,120),"}));
    EXPECT_EQ(Link(kLink2), nullptr);
    EXPECT_EQ(Geometry(kLink1), "4,(174,70),(239,70),(239,120),(305,120),");
    EXPECT_EQ(titles.last(), "重建 计数器-1");

    // A send slot that vanishes leaves its receivers linked to nothing: they are unlinked.
    device.SetRecords(12, kTimer, Slots(kTimer, {}));
    ASSERT_TRUE(model.WriteValue(kTimer, "模式", "2").Ok());
    device.m_log.clear();
    Settle();
    EXPECT_EQ(WritesIn(device.m_log),
              QStringList({"SetAttributeLink 计数器-1.计数输入=", "DelComponent 槽位连接线-1"}));
    EXPECT_TRUE(diagram.Items().LinksAt(kCounter).isEmpty());
}

TEST_F(DiagramModelTest, ChangesMadeByOtherPanesReachTheDiagram) {
    // The grid moves a box: the box moves, and at the next turn its routes follow.
    ASSERT_TRUE(model.WriteValue(kTimer, kArea, "(100,30),(180,70)").Ok());
    EXPECT_EQ(Geometry(kTimer), "(100,30),(180,70)");
    device.m_log.clear();
    Settle();
    EXPECT_EQ(WritesIn(device.m_log).size(), 2);
    EXPECT_EQ(Link(kLink1)->Point(0), (TPoint{174, 50}));
    // A comment, and a refused write that leaves the diagram as the device holds it.
    ASSERT_TRUE(model.WriteValue(kCounter, "用户注释", "新的").Ok());
    EXPECT_EQ(Box(kCounter)->Comment(), "新的");
    device.Refuse("计数器-1.用户注释");
    EXPECT_FALSE(model.WriteValue(kCounter, "用户注释", "拒绝").Ok());
    EXPECT_EQ(Box(kCounter)->Comment(), "新的");

    // A component deleted elsewhere: its box and links leave, nothing is written for them.
    ASSERT_TRUE(diagram.SelectByName(kTimerOut));
    device.m_log.clear();
    ASSERT_TRUE(model.DeleteComponent(kTimer).Ok());
    Settle();
    EXPECT_EQ(WritesIn(device.m_log), QStringList{"DelComponent 定时器-1"});
    EXPECT_EQ(diagram.Items().All().size(), 1u);
    EXPECT_TRUE(diagram.Selection().Empty());

    // Everything forgotten: the diagram is empty until the next load.
    model.Forget();
    EXPECT_TRUE(diagram.Items().Empty());
}

TEST_F(DiagramModelTest, RefusedDeleteLeavesOnlyOneSelection) {
    // Delete on the timer while the device runs: the frame refuses to delete.
    controller.Press({140, 80}, {});
    controller.Release({140, 80}, {});
    EXPECT_TRUE(controller.Key(TDiagramKey::Delete));
    EXPECT_EQ(host.told.last(), "delete 定时器-1");
    EXPECT_TRUE(LookSelected().isEmpty());
    // A press on the counter: only the counter looks selected.
    controller.Press({340, 130}, {});
    controller.Release({340, 130}, {});
    EXPECT_EQ(LookSelected(), QStringList{kCounter});

    // The device itself refuses the box: the diagram keeps it, without the links the device
    // did remove, and says so.
    device.Refuse(kTimer);
    EXPECT_FALSE(diagram.Delete(kTimer));
    EXPECT_NE(Box(kTimer), nullptr);
    EXPECT_TRUE(diagram.Items().LinksAt(kTimer).isEmpty());
    EXPECT_EQ(device.m_printed.last(),
              "删除 定时器-1 未完成: 删除 定时器-1 被下位机拒绝, 图表显示下位机所存");
    EXPECT_EQ(LookSelected(), QStringList{kCounter});
}

TEST_F(DiagramModelTest, AFailedGestureWriteShowsWhatTheDeviceHolds) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::function<void()> gesture;
        QString item;
        QString shown;  // what the item shows afterwards
    } cases[] = {
        {"box refused: read back",
         [this] {
             device.Refuse("定时器-1.区域位置");
             device.SetValue(kTimer, kArea, "(90,40),(170,80)");  // changed meanwhile
         },
         [this] {
             Drag({140, 80}, {140, 120});
         },
         kTimer, "(90,40),(170,80)"},
        {"box without answer: as before the gesture", [this] { device.FallSilentAfter(0); },
         [this] {
             Drag({140, 80}, {140, 120});
         },
         kTimer, "(100,50),(180,90)"},
        {"route refused", [this] { device.Refuse("槽位连接线-1.区域位置"); },
         [this] {
             Drag({239, 126}, {260, 140});
         },
         kLink1, "4,(174,70),(239,70),(239,126),(305,126),"},
        {"route that follows refused", [this] { device.Refuse("槽位连接线-2.区域位置"); },
         [this] {
             Drag({140, 80}, {140, 100});
         },
         kLink2, "4,(174,70),(200,70),(200,113),(305,113),"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        c.fault();
        c.gesture();
        EXPECT_EQ(Geometry(c.item), c.shown);
        ASSERT_FALSE(device.m_printed.isEmpty());
        EXPECT_TRUE(device.m_printed.last().contains("未完成"))
            << device.m_printed.last().toStdString();
    }
}

TEST_F(DiagramModelTest, PressesSelectAndTellOnceTheDragIsOver) {
    controller.Press(kTimerBody, {});
    EXPECT_TRUE(host.told.isEmpty()) << "told when the press is over";
    controller.Release(kTimerBody, {});
    Click(kTimerOutAt);                // its send slot, now on top: told again, the slot's name
    controller.Press({239, 100}, {});  // link 1's vertical segment
    controller.Release({239, 100}, {});
    controller.Press({239, 100}, {});  // the same link again: nothing to tell
    controller.Release({239, 100}, {});
    controller.Press({700, 700}, {});  // nothing there
    EXPECT_EQ(host.told, QStringList({"select 定时器-1", "select 定时器-1:输出",
                                      "select 槽位连接线-1", "select <null>"}));
    EXPECT_EQ(host.pressed, 4);
    EXPECT_TRUE(WritesIn(device.m_log).isEmpty()) << "presses without a drag write nothing";

    // Selecting by name keeps the paint order; the current name changes nothing.
    EXPECT_TRUE(diagram.SelectByName(kCounterIn));
    EXPECT_EQ(diagram.Selection().Primary(), kCounter);
    EXPECT_FALSE(diagram.SelectByName(kCounterIn));
    EXPECT_FALSE(diagram.SelectByName("无此组件-1"));
    EXPECT_TRUE(diagram.Selection().Empty());

    // F1 on a part.
    Click(kTimerBody);
    Click(kTimerOutAt);
    controller.Key(TDiagramKey::F1);
    EXPECT_EQ(host.told.last(), "help 定时器-1:输出");

    // A box selected by its own name (the frame's echo, the tree) has its body as the part.
    ASSERT_TRUE(diagram.SelectByName(kCounter));
    EXPECT_EQ(diagram.Selection().part, kCounter);
    controller.Key(TDiagramKey::F1);
    EXPECT_EQ(host.told.last(), "help " + kCounter);
}

TEST_F(DiagramModelTest, ActivationTellsTheSelectionOnlyWhenNoActivatingPressToldItFirst) {
    Click(kTimerBody);
    controller.Activate(false);
    host.told.clear();
    // Activated by a press on another box: only the press's name is told.
    controller.Activate(true);
    Click(kCounterBody);
    controller.TellActivation();
    EXPECT_EQ(host.told, QStringList{"select " + kCounter});
    // Activated without a press that changes the selection: the selection is told once.
    controller.Activate(false);
    controller.Activate(true);
    controller.Activate(true);
    controller.TellActivation();
    controller.TellActivation();
    EXPECT_EQ(host.told, QStringList({"select " + kCounter, "select " + kCounter}));
}

// Counts how often the busy cursor goes up from none.
class CBusyCounter : public IBusyHook {
  public:
    void Begin() override { shown += depth++ == 0; }
    void End() override { --depth; }
    int depth = 0, shown = 0;
};

TEST(DiagramModel, EachOperationKeepsTheBusyCursorUpThroughout) {
    CFakeDevice device;
    CBusyCounter hook;
    device.SetBusyHook(&hook);
    for (const char* name : {"定时器-1", "定时器-2"}) {
        device.SetValue(QString::fromUtf8(name), kArea, QStringLiteral("(0,0),(80,40)"));
        device.SetValue(QString::fromUtf8(name), QStringLiteral("用户注释"), QString());
    }
    device.SetValue(QStringLiteral("槽位连接线"), QStringLiteral("创建的组件"), QString());
    CDeviceModel model(device);
    CDiagramModel diagram(model);
    diagram.Load(QStringLiteral("定时器-1;定时器-2;"));
    EXPECT_EQ(diagram.Items().All().size(), 2u);
    EXPECT_EQ(device.m_requests, 4);  // the rectangles and comments, two slot reads, the link list
    EXPECT_EQ(hook.shown, 1);
    EXPECT_EQ(hook.depth, 0);
    diagram.Delete(QStringLiteral("定时器-1"));
    EXPECT_EQ(hook.shown, 2);
}

TEST(DiagramModel, UntrustedNamesAndSlotsNeitherDangleNorShow) {
    CFakeDevice device;
    const QString rect = QStringLiteral("(0,0),(80,40)");
    device.SetValue(kTimer, kArea, rect);
    device.SetValue(kCounter, kArea, QStringLiteral("(200,0),(280,40)"));
    const QString longName = QString(40, QChar(0x5B9A)) + QStringLiteral("-1");  // 82 GBK bytes
    device.SetValue(longName, kArea, rect);
    // A link whose ends name the boxes' bodies (no slot), and one whose slot no box has.
    device.SetValue("槽位连接线", "创建的组件", "槽位连接线-1;槽位连接线-2;");
    device.SetValue(kLink1, kArea, "2,(40,20),(240,20),");
    device.SetValue(kLink1, "发送槽位", kTimer);
    device.SetValue(kLink1, "接收槽位", kCounter);
    device.SetValue(kLink2, kArea, "2,(40,30),(240,30),");
    device.SetValue(kLink2, "发送槽位", "无此组件-9:出");
    device.SetValue(kLink2, "接收槽位", kCounterIn);
    CDeviceModel model(device);
    CDiagramModel diagram(model);
    diagram.Load(kTimer + ';' + kCounter + ';' + longName + ';');
    EXPECT_FALSE(diagram.Items().Find(longName));
    EXPECT_TRUE(device.m_printed.contains("组件名称过长，不能显示: " + longName));
    EXPECT_TRUE(device.m_printed.contains("不能找到槽位:无此组件-9:出"));
    ASSERT_TRUE(diagram.Items().Link(kLink2));
    EXPECT_FALSE(diagram.Items().Link(kLink2)->Flagged());

    // Deleting the timer takes every link that names any part of it.
    ASSERT_TRUE(diagram.Delete(kTimer));
    EXPECT_FALSE(diagram.Items().Find(kLink1));
    EXPECT_TRUE(device.m_log.contains("DelComponent 槽位连接线-1"));
    // Deleting the counter takes the link into its slot although the slot is not on the box.
    ASSERT_TRUE(diagram.Delete(kCounter));
    EXPECT_TRUE(diagram.Items().Empty());
    EXPECT_TRUE(device.m_log.contains("SetAttributeLink 计数器-1.计数输入="));

    // A new component whose name does not fit is created on the device but not drawn.
    device.SetValue(longName.left(41), "总资源数", "9");
    device.SetValue(longName.left(41), "已用资源数", "0");
    device.SetValue("组件管理器", "运行状态", "false");
    EXPECT_EQ(diagram.Drop(longName.left(41), {10, 10}), CDiagramModel::DropOutcome::Done);
    EXPECT_TRUE(diagram.Items().Empty());
}

TEST(DiagramModel, UnreadableSlotsLeaveABoxWithoutSlotsOrComment) {
    CFakeDevice device;
    device.SetValue(kCounter, kArea, QStringLiteral("(0,0),(80,40)"));
    device.SetValue(kCounter, QStringLiteral("用户注释"), QStringLiteral("x"));
    CDeviceModel model(device);
    CDiagramModel diagram(model);
    diagram.Load(kCounter + ';');  // no slot-info reply scripted: refused
    const CComponentTrace* box = diagram.Items().Box(kCounter);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->SendSlots().empty());
    EXPECT_TRUE(box->Comment().isEmpty());
    EXPECT_TRUE(device.m_printed.contains(QStringLiteral("获取组件（计数器-1）槽位出错")));
    EXPECT_EQ(box->Body().dataType, 0);
    // Refusals are the device's answers: slots refused and no link list make no incomplete
    // load.
    EXPECT_TRUE(diagram.LoadReport().Complete());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
