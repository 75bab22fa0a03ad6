// The diagram view offscreen against the simulated controller in this process (UDP on
// loopback, in a private network namespace): what the user's gestures do on the device, the
// diagram rebuilt from it, and changes other panes make through the device model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <memory>

#include "device/device.h"
#include "devsim/device.h"
#include "diagram/korvessa_view.h"
#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"
#include "model/device_model.h"
#include "ui/frame_events.h"
#include "ui/frame_notifier.h"
#include "ui/message_service.h"
#include "ui/pane_hooks.h"

// Readable strings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const std::string kManager = "组件管理器";

class CRecordingService : public CMessageService {
  public:
    CRecordingService() { CMessageService::Install(this); }
    ~CRecordingService() override { CMessageService::Install(nullptr); }
    void Inform(QWidget*, const QString& text) override { informs << text; }
    bool Ask(QWidget*, const QString&) override { return false; }
    int Run(QDialog&) override { return 0; }
    QStringList informs;
};

// The requests the view makes of the main frame.
enum TRequest { kRefreshTree, kSelect, kDeleteComponent };

// Stands in for the main frame: records the requests its notifier delivers.
class CNotifySink {
  public:
    CNotifySink() {
        QObject::connect(&notifier, &CFrameNotifier::TreeRefreshRequested,
                         [this] { Record(kRefreshTree, QString()); });
        QObject::connect(&notifier, &CFrameNotifier::SelectRequested,
                         [this](const QString& n) { Record(kSelect, n); });
        QObject::connect(&notifier, &CFrameNotifier::DeleteRequested,
                         [this](const QString& n) { Record(kDeleteComponent, n); });
    }
    void Record(TRequest code, const QString& name) {
        codes.push_back(code);
        names << name;
    }
    CFrameNotifier notifier;
    std::vector<int> codes;
    QStringList names;
};

class CRecordingEditors : public IDiagramEditors, public IDiagramDocument {
  public:
    void OpenExpressionPanel(QWidget*, const QString& c) override { opened << "expression " + c; }
    void OpenScriptEditor(QWidget*, const QString& c) override { opened << "script " + c; }
    void OpenHelpTopic(const QString& key) override { opened << "help " + key; }
    void SetModifiedFlag() override { ++modified; }
    QStringList opened;
    int modified = 0;
};

// The real device layer, counting requests and able to make the device fall silent after a
// number of them; it keeps the lines it logs.
class CCountingDevice : public CKvsDevice {
  public:
    devsim::Device* sim = nullptr;
    int requests = 0;
    int silentAfter = -1;
    QStringList logged;
    void Log(LogLevel level, const QString& text) override {
        logged << text;
        CKvsDevice::Log(level, text);
    }

  protected:
    void Count() {
        if (silentAfter >= 0 && requests++ == silentAfter) {
            devsim::Faults f;
            f.silent = true;
            sim->SetFaults(f);
        }
    }
    DeviceResult<QByteArray> DoComponentTree() override {
        return Count(), CKvsDevice::DoComponentTree();
    }
    DeviceResult<QByteArray> DoComponentAttrInfo(const QString& c) override {
        return Count(), CKvsDevice::DoComponentAttrInfo(c);
    }
    DeviceResult<QByteArray> DoAttrInfo(const QString& c, const QString& a) override {
        return Count(), CKvsDevice::DoAttrInfo(c, a);
    }
    DeviceResult<QByteArray> DoComponentSlotInfo(const QString& c) override {
        return Count(), CKvsDevice::DoComponentSlotInfo(c);
    }
    DeviceResult<QString> DoGetAttrVal(const QString& c, const QString& a) override {
        return Count(), CKvsDevice::DoGetAttrVal(c, a);
    }
    DeviceResult<QString> DoGetAttrRealVal(const QString& c, const QString& a) override {
        return Count(), CKvsDevice::DoGetAttrRealVal(c, a);
    }
    DeviceResult<QString> DoGetAttributeLink(const QString& c, const QString& a) override {
        return Count(), CKvsDevice::DoGetAttributeLink(c, a);
    }
    DeviceResult<QString> DoAddNewComponent(const QString& t, const QString& s) override {
        return Count(), CKvsDevice::DoAddNewComponent(t, s);
    }
    DeviceResult<QString> DoGetBatchAttrVal(const QString& names, int count) override {
        return Count(), CKvsDevice::DoGetBatchAttrVal(names, count);
    }
};

std::string U(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = devsim::Device::CreateDemo();
        std::string error;
        ASSERT_TRUE(sim->StartUdp("127.0.0.1", 30001, &error)) << error;
        device.sim = sim.get();
        device.SetKey(Q(sim->Key()));
        device.SetRequestWait(1000);
        ASSERT_TRUE(device.OpenUdp({127, 0, 0, 1}));
        view = std::make_unique<CKorvessaView>(model);
        view->resize(800, 600);
        view->SetNotifier(&sink.notifier);
        view->SetEditors(&editors);
        view->SetDocument(&editors);
        view->show();
        view->activateWindow();
        view->setFocus();
        // The activation posts its own notification (behind the input that came with it); let
        // it pass before a test looks.
        QElapsedTimer t;
        t.start();
        while ((!view->hasFocus() || sink.codes.empty()) && t.elapsed() < 2000)
            QApplication::processEvents();
        sink.codes.clear();
        sink.names.clear();
    }
    void TearDown() override {
        view.reset();
        device.Close();
        sim.reset();
    }

    std::string Value(const std::string& c, const std::string& a) {
        std::string v;
        sim->GetValue(c, a, &v);
        return v;
    }
    QString Instances() {
        QString list;
        for (const std::string& c : sim->ListComponents())
            if (c != kManager) list += Q(c) + ';';
        return list;
    }
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent e(type, at, view->viewport()->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(view->viewport(), &e);
    }
    void Click(QPoint at) {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, {});
    }
    void DoubleClick(QPoint at) {
        Click(at);
        Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, {});
    }
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, {}, modifiers);
    }
    TPoint ToDiagramOf(QPoint window) { return view->ToDiagram(window); }
    QPoint Window(TPoint p) {
        const QPoint s = view->ScrollPosition();
        return {p.x - s.x(), p.y - s.y()};
    }
    const CDiagramItems& Items() { return view->Model().Items(); }
    const CComponentTrace* Box(const QString& name) { return Items().Box(name); }
    const CConnectTrace* Link(const QString& name) { return Items().Link(name); }
    const T_COMPONENT_INFO* Slot(const QString& fullName) { return Items().Part(fullName); }
    QString Selected() { return view->Model().Selection().Primary(); }
    int Links() {
        int n = 0;
        for (const auto& item : view->Items()) n += item->AsLink() != nullptr;
        return n;
    }
    std::vector<std::string> LinkComponents() {
        std::vector<std::string> names;
        for (const std::string& c : sim->ListComponents())
            if (c.rfind("槽位连接线-", 0) == 0) names.push_back(c);
        return names;
    }

    std::unique_ptr<devsim::Device> sim;
    CCountingDevice device;
    CDeviceModel model{device};
    CRecordingService service;
    CNotifySink sink;
    CRecordingEditors editors;
    std::unique_ptr<CKorvessaView> view;
};

TEST_F(ViewTest, DroppedTypeBecomesABoxWhosePositionIsOnTheDevice) {
    view->horizontalScrollBar()->setValue(100);
    QApplication::postEvent(view->viewport(),
                            new CComponentDropEvent(QStringLiteral("定时器"), QPoint(30, 40)));
    QApplication::processEvents();
    ASSERT_EQ(view->Items().size(), 1u);
    const CComponentTrace* box = view->Items()[0]->AsBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(Selected().isEmpty());
    EXPECT_EQ(Value(U(box->Name()), "区域位置"), "(130,40),(210,80)");
    EXPECT_FALSE(box->SendSlots().empty());
    QApplication::processEvents();
    EXPECT_EQ(sink.codes, std::vector<int>{kRefreshTree});
    EXPECT_TRUE(service.informs.isEmpty());
}

TEST_F(ViewTest, DropsAreRefusedWhileRunningWithoutResourcesAndForTheLinkType) {
    const size_t before = sim->ListComponents().size();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString type;
        QString message;
    } cases[] = {
        {"link type", [] {}, QStringLiteral("槽位连接线"), QString()},
        {"running", [this] { sim->SetValue(kManager, "运行状态", "true"); },
         QStringLiteral("定时器"), QStringLiteral("请停止工程，然后再创建组件!")},
        {"no resources",
         [this] {
             sim->SetValue(kManager, "运行状态", "false");
             while (!sim->AddComponent("开关").empty()) {
             }
         },
         QStringLiteral("开关"), QStringLiteral("本组件硬件资源数有限，不能再创建组件")},
    };
    for (const Case& c : cases) {
        c.arrange();
        const size_t present = sim->ListComponents().size();
        service.informs.clear();
        view->DropComponent(c.type, QPoint(10, 10));
        EXPECT_EQ(sim->ListComponents().size(), present) << c.what;
        EXPECT_TRUE(view->Items().empty()) << c.what;
        EXPECT_EQ(service.informs, c.message.isEmpty() ? QStringList() : QStringList{c.message})
            << c.what;
    }
    EXPECT_GT(sim->ListComponents().size(), before);  // the filled-up switches
    QApplication::processEvents();
    EXPECT_TRUE(sink.codes.empty());
}

TEST_F(ViewTest, DoubleClicksOnTwoSlotsLinkThemOnTheDevice) {
    view->DropComponent(QStringLiteral("定时器"), QPoint(40, 40));
    view->DropComponent(QStringLiteral("计数器"), QPoint(300, 200));
    const CComponentTrace* from = view->Items()[0]->AsBox();
    const CComponentTrace* to = view->Items()[1]->AsBox();
    ASSERT_FALSE(from->SendSlots().empty());
    ASSERT_FALSE(to->ReceiveSlots().empty());
    const T_COMPONENT_INFO send = from->SendSlots()[0];
    const T_COMPONENT_INFO receive = to->ReceiveSlots()[0];
    const TRect fromBody = from->Body().rect, toBody = to->Body().rect;
    const auto linksBefore = LinkComponents();

    DoubleClick(Window(RectCentre(send.rect)));
    EXPECT_EQ(view->Model().LinkFrom(), send.name);
    DoubleClick(Window(RectCentre(receive.rect)));
    ASSERT_EQ(Links(), 1);
    const auto links = LinkComponents();
    ASSERT_EQ(links.size(), linksBefore.size() + 1);
    const std::string link = links.back();
    const TPoint cF = RectCentre(send.rect), cT = RectCentre(receive.rect);
    const int mx = (cF.x + cT.x) / 2;
    EXPECT_EQ(Value(link, "区域位置"), U(QStringLiteral("4,(%1,%2),(%3,%2),(%3,%4),(%5,%4),")
                                             .arg(cF.x)
                                             .arg(cF.y)
                                             .arg(mx)
                                             .arg(cT.y)
                                             .arg(cT.x)));
    EXPECT_EQ(Value(link, "发送槽位"), U(send.name));
    EXPECT_EQ(Value(link, "接收槽位"), U(receive.name));
    const TFullName r = SeparateFullName(receive.name);
    EXPECT_EQ(sim->GetLink(U(r.component), U(r.attribute)), U(send.name));
    // Both slots are marked until the next gesture, then the marks are gone.
    EXPECT_EQ(view->Model().LinkState(), CDiagramModel::LinkMaking::Linked);
    EXPECT_EQ(view->Model().LinkTo(), receive.name);
    view->viewport()->repaint();
    EXPECT_EQ(view->Model().LinkState(), CDiagramModel::LinkMaking::Linked) << "painting keeps";

    // A second link on that receive slot is refused and drops the pending link. The new
    // link lies on top of both slots: a press on each box brings it up first.
    Click(Window(RectCentre(fromBody)));
    EXPECT_EQ(view->Model().LinkState(), CDiagramModel::LinkMaking::Idle);
    DoubleClick(Window(RectCentre(send.rect)));
    EXPECT_EQ(view->Model().LinkFrom(), send.name);
    Click(Window(RectCentre(toBody)));
    DoubleClick(Window(RectCentre(receive.rect)));
    EXPECT_EQ(service.informs,
              QStringList{QStringLiteral("该输入槽位已经有连接，请删除后再做此操作!")});
    EXPECT_TRUE(view->Model().LinkFrom().isEmpty());
    EXPECT_EQ(LinkComponents().size(), links.size());
    // A receive slot without a chosen send slot does nothing.
    DoubleClick(Window(RectCentre(receive.rect)));
    EXPECT_TRUE(view->Model().LinkTo().isEmpty());
    EXPECT_EQ(Links(), 1);
}

TEST_F(ViewTest, LoadDiagramReproducesTheDeviceAndDraggingABoxMovesItsLinks) {
    view->LoadDiagram(Instances());
    // Every component with a rectangle is a box at that rectangle; every link component a link.
    int boxes = 0;
    for (const std::string& c : sim->ListComponents()) {
        const std::string rect = Value(c, "区域位置");
        if (c == kManager || c.rfind("槽位连接线-", 0) == 0) continue;
        const CComponentTrace* box = Box(Q(c));
        ASSERT_TRUE(box) << c;
        EXPECT_EQ(U(box->GeometryText()), rect);
        ++boxes;
    }
    const auto links = LinkComponents();
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(int(view->Items().size()), boxes + int(links.size()));
    auto endsOnItsSlots = [this](const CConnectTrace* link) {
        const T_COMPONENT_INFO* from = Slot(link->FromSlot());
        const T_COMPONENT_INFO* to = Slot(link->ToSlot());
        return from && to && Contains(from->rect, link->Point(0)) &&
               Contains(to->rect, link->Point(link->PointCount() - 1));
    };
    for (const std::string& l : links) {
        const CConnectTrace* link = Link(Q(l));
        ASSERT_TRUE(link) << l;
        EXPECT_EQ(U(link->GeometryText()), Value(l, "区域位置"));
        EXPECT_EQ(U(link->FromSlot()), Value(l, "发送槽位"));
        EXPECT_EQ(U(link->ToSlot()), Value(l, "接收槽位"));
        EXPECT_TRUE(endsOnItsSlots(link)) << l;
    }
    EXPECT_TRUE(device.logged.isEmpty()) << U(device.logged.join('\n'));

    // Drag the and gate 20 pixels down: its links' ends follow, and the device has them.
    const QString gate = QStringLiteral("与门-1");
    ASSERT_TRUE(Box(gate));
    const TRect before = Box(gate)->OuterRect();
    const TPoint centre = RectCentre(Box(gate)->Body().rect);
    Drag(Window(centre), Window({centre.x, centre.y + 20}));
    EXPECT_EQ(Selected(), gate);
    EXPECT_EQ(view->Items().back()->Name(), gate);  // brought to the top
    int following = 0;
    for (const std::string& l : links) {
        const CConnectTrace* link = Link(Q(l));
        following += link->Touches(gate);
        EXPECT_TRUE(endsOnItsSlots(link)) << l;
        EXPECT_EQ(U(link->GeometryText()), Value(l, "区域位置")) << l;
    }
    EXPECT_EQ(following, 3);
    const TRect r = Box(gate)->OuterRect();
    EXPECT_EQ(
        Value("与门-1", "区域位置"),
        U(QStringLiteral("(%1,%2),(%3,%4)").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom)));
    EXPECT_EQ(r.top, before.top + 20);
    EXPECT_GE(editors.modified, 1);
    QApplication::processEvents();
    EXPECT_EQ(sink.codes, std::vector<int>{kSelect});
    EXPECT_EQ(sink.names, QStringList{QStringLiteral("与门-1")});
}

TEST_F(ViewTest, DeletingABoxRemovesItsLinksOnTheDevice) {
    view->LoadDiagram(Instances());
    const size_t links = LinkComponents().size();
    // The and gate has three links: two inputs and its output.
    ASSERT_TRUE(view->DeleteItem(QStringLiteral("与门-1")));
    EXPECT_EQ(LinkComponents().size(), links - 3);
    EXPECT_EQ(Links(), int(links - 3));
    EXPECT_FALSE(view->HasItem(QStringLiteral("与门-1")));
    const auto all = sim->ListComponents();
    EXPECT_EQ(std::find(all.begin(), all.end(), "与门-1"), all.end());
    EXPECT_EQ(sim->GetLink("计数器-1", "计数输入"), "");
    for (const auto& item : view->Items()) {
        if (const CConnectTrace* link = item->AsLink()) {
            EXPECT_FALSE(link->Touches(QStringLiteral("与门-1"))) << U(link->Name());
        }
    }
    QApplication::processEvents();
    EXPECT_EQ(sink.codes, std::vector<int>{kRefreshTree});
}

TEST_F(ViewTest, SelectionFollowsPressesNamesAndTheDeleteKey) {
    view->LoadDiagram(Instances());
    const QString counter = QStringLiteral("计数器-1");
    ASSERT_TRUE(Box(counter) && !Box(counter)->SendSlots().empty());
    const T_COMPONENT_INFO slot = Box(counter)->SendSlots()[0];
    const TRect body = Box(counter)->Body().rect;
    Click(Window(RectCentre(body)));
    Click(Window(RectCentre(slot.rect)));  // the already selected box: the slot's name
    Click(Window({1500, 1100}));           // empty diagram: selection cleared, null name
    QApplication::processEvents();
    EXPECT_EQ(sink.codes, (std::vector<int>{kSelect, kSelect, kSelect}));
    EXPECT_EQ(sink.names, (QStringList{counter, slot.name, QString()}));
    EXPECT_TRUE(sink.names[2].isNull());

    // Selecting by name: the current selection's name changes nothing.
    EXPECT_TRUE(view->SelectItemByName(slot.name));
    EXPECT_EQ(Selected(), counter);
    EXPECT_EQ(view->Model().Selection().part, slot.name);
    EXPECT_FALSE(view->SelectItemByName(slot.name));
    EXPECT_FALSE(view->SelectItemByName(QStringLiteral("无此组件-1")));
    EXPECT_TRUE(Selected().isEmpty());

    // Delete makes the request with the name; the frame's guard then calls DeleteItem. Until
    // then nothing is selected, nor looks it.
    Click(Window(RectCentre(body)));
    QApplication::processEvents();
    sink.codes.clear();
    sink.names.clear();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &del);
    EXPECT_TRUE(sink.codes.empty());  // the frame hears it from the event loop, not inside
    QApplication::processEvents();
    EXPECT_EQ(sink.codes, std::vector<int>{kDeleteComponent});
    EXPECT_EQ(sink.names, QStringList{counter});
    EXPECT_TRUE(Selected().isEmpty());
    EXPECT_FALSE(view->Model().LookOf(*Box(counter)).selected);
    EXPECT_TRUE(view->HasItem(counter));

    // Double clicks on the bodies of the authored components open their editors.
    for (const char* name : {"表达式运算-1", "用户自定义组件-1"}) {
        const CComponentTrace* box = Box(QString::fromUtf8(name));
        ASSERT_TRUE(box) << name;
        DoubleClick(Window(RectCentre(box->Body().rect)));
    }
    EXPECT_EQ(editors.opened, (QStringList{QStringLiteral("expression 表达式运算-1"),
                                           QStringLiteral("script 用户自定义组件-1")}));
}

TEST_F(ViewTest, BecomingActiveAgainPostsTheSelectedName) {
    view->LoadDiagram(Instances());
    ASSERT_TRUE(view->SelectItemByName(QStringLiteral("计数器-1")));
    view->clearFocus();
    view->setFocus();
    QElapsedTimer t;
    t.start();
    while ((!view->hasFocus() || sink.codes.empty()) && t.elapsed() < 2000)
        QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(sink.codes, std::vector<int>{kSelect});
    EXPECT_EQ(sink.names, QStringList{QStringLiteral("计数器-1")});
    // Focus staying in the view posts nothing more.
    view->setFocus();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(sink.codes.size(), 1u);
}

TEST_F(ViewTest, F1AfterTheClickThatActivatesTheViewOpensTheClickedBoxsTopic) {
    view->LoadDiagram(Instances());
    const QString timer = QStringLiteral("定时器-5"), gate = QStringLiteral("与门-1");
    ASSERT_TRUE(Box(timer) && Box(gate));
    Click(Window(RectCentre(Box(timer)->Body().rect)));
    QApplication::processEvents();
    sink.names.clear();
    // Another window had the focus; a click on another box brings it back (the activation
    // arrives just before the press).
    view->clearFocus();
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(view.get(), &in);
    Click(Window(RectCentre(Box(gate)->Body().rect)));
    QApplication::processEvents();
    QApplication::processEvents();
    // One notice, of the clicked box; the frame hands it back to the view as it does.
    EXPECT_EQ(sink.names, QStringList{gate});
    for (const QString& name : sink.names) view->SelectItemByName(name);
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &f1);
    EXPECT_EQ(editors.opened, QStringList{"help " + gate});

    // A box chosen by its name (in the tree) has its body selected: F1 finds its topic too.
    ASSERT_TRUE(view->SelectItemByName(timer));
    EXPECT_EQ(view->Model().Selection().part, timer);
    QApplication::sendEvent(view.get(), &f1);
    EXPECT_EQ(editors.opened.last(), "help " + timer);
}

TEST_F(ViewTest, WritesOfOtherPanesKeepTheWiringWhoseSlotsStillExistAndDangleNothing) {
    view->LoadDiagram(Instances());
    const size_t links = LinkComponents().size();
    const QString counter = QStringLiteral("计数器-1");
    const QStringList before = Items().LinksAt(counter);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(view->SelectItemByName(counter));
    // A write that may shape the box but leaves its slots: the wiring stays as it is.
    ASSERT_TRUE(model.WriteValue(counter, QStringLiteral("计数上限"), QStringLiteral("50")).Ok());
    QApplication::processEvents();
    EXPECT_EQ(LinkComponents().size(), links);
    EXPECT_EQ(Items().LinksAt(counter), before);
    EXPECT_EQ(Selected(), counter);
    for (const auto& item : view->Items())
        if (const CConnectTrace* link = item->AsLink()) {
            // Every end names a slot of a live box.
            EXPECT_TRUE(Slot(link->FromSlot())) << U(link->Name());
            EXPECT_TRUE(Slot(link->ToSlot())) << U(link->Name());
        }
    // A comment written elsewhere shows at once.
    ASSERT_TRUE(
        model.WriteValue(counter, QStringLiteral("用户注释"), QStringLiteral("新注释")).Ok());
    EXPECT_EQ(Box(counter)->Comment(), QStringLiteral("新注释"));
    view->ClearDiagram();
    EXPECT_TRUE(view->Items().empty());
}

TEST_F(ViewTest, ABoxWhoseSlotsChangeElsewhereLosesOnlyTheLinkWhoseSlotIsGone) {
    view->LoadDiagram(Instances());
    const size_t links = LinkComponents().size();
    const QString expression = QStringLiteral("表达式运算-1");
    ASSERT_TRUE(Slot(expression + QStringLiteral(":输入2")));
    ASSERT_TRUE(view->SelectItemByName(expression));
    // The property grid's write, through the device model: the controller drops an input.
    ASSERT_TRUE(model.WriteValue(expression, QStringLiteral("输入槽位个数"), "1").Ok());
    EXPECT_FALSE(Slot(expression + QStringLiteral(":输入2")));
    EXPECT_EQ(view->Items().back()->Name(), expression) << "the rebuilt box is drawn on top";
    EXPECT_EQ(Selected(), expression);
    QApplication::processEvents();
    EXPECT_EQ(LinkComponents().size(), links - 1) << "the link into the vanished input goes";
    EXPECT_EQ(sim->GetLink(U(expression), "输入2"), "");
    ASSERT_TRUE(Slot(expression + QStringLiteral(":输入1")));
    const CConnectTrace* kept = Items().LinkOnSlot(expression + QStringLiteral(":输入1"));
    ASSERT_TRUE(kept) << "the link into the input that stays is kept";
    const TRect input1 = Slot(expression + QStringLiteral(":输入1"))->rect;
    EXPECT_TRUE(Contains(input1, kept->Point(kept->PointCount() - 1)));
    EXPECT_EQ(U(kept->GeometryText()), Value(U(kept->Name()), "区域位置"));
}

TEST_F(ViewTest, LinksRubberBandContextMenuAndOverlaps) {
    // A press on the link that is already selected posts nothing; dragging its interior point
    // shows exactly the candidate route as the rubber band, gone after the release.
    view->LoadDiagram(Instances());
    const QString name = Q(LinkComponents().front());
    const CConnectTrace* link = Link(name);
    ASSERT_TRUE(link && link->PointCount() == 4);
    const TPoint p1 = link->Point(1), p2 = link->Point(2);
    const QPoint mid = Window({p1.x, (p1.y + p2.y) / 2});
    Click(mid);
    EXPECT_EQ(Selected(), name);
    QApplication::processEvents();
    sink.codes.clear();
    Click(mid);
    QApplication::processEvents();
    EXPECT_TRUE(sink.codes.empty());

    const QPoint grip = Window(p2), to = grip + QPoint(30, 0);
    Mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, grip + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    TPoints t = link->Points(), cand = t, r;
    cand[2] = ToDiagramOf(to);
    const int k = CLineTrace::Reroute(t, 4, cand, CLineTrace::kDefault, r, 2);
    const std::vector<TPoint>& band = view->Controller().RubberBand();
    ASSERT_EQ(band.size(), size_t(k));
    for (int i = 0; i < k; ++i) EXPECT_EQ(band[size_t(i)], r[size_t(i)]) << i;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &escape);
    EXPECT_FALSE(view->Controller().Dragging());
    EXPECT_TRUE(view->Controller().RubberBand().empty());
    EXPECT_EQ(link->Points(), t);  // cancelled: unchanged, yet written again
    EXPECT_EQ(U(link->GeometryText()), Value(U(name), "区域位置"));

    // The context menu's "删除" deletes the selection without asking.
    Mouse(QEvent::MouseButtonRelease, mid, Qt::RightButton, {});
    ASSERT_TRUE(view->ContextMenu());
    EXPECT_EQ(view->ContextMenu()->actions().value(0)->text(), QStringLiteral("删除"));
    EXPECT_EQ(view->ContextMenu()->actions().value(0)->data().toInt(), 32818);
    view->ContextMenu()->hide();
    view->ContextMenu()->actions().value(0)->trigger();
    EXPECT_TRUE(Selected().isEmpty());
    EXPECT_FALSE(view->HasItem(name));
    const auto all = sim->ListComponents();
    EXPECT_EQ(std::find(all.begin(), all.end(), U(name)), all.end());

    // Two overlapping boxes.
    view->ClearDiagram();
    view->DropComponent(QStringLiteral("定时器"), QPoint(100, 100));
    view->DropComponent(QStringLiteral("开关"), QPoint(150, 120));  // overlaps the first box
    const CBaseTrace* top = view->Items()[1].get();
    // A press in the overlap selects the box painted on top.
    Click(QPoint(160, 130));
    EXPECT_EQ(Selected(), top->Name());
    // At the top box's corner handle, inside the other box's body, the pointer shape is decided
    // by the box painted first: the move cursor, not the sizing one.
    TCursorShape shape{};
    ASSERT_TRUE(view->CursorShapeAt(QPoint(150, 120), &shape));
    EXPECT_EQ(shape, TCursorShape::Move);
    ASSERT_TRUE(top->SetCursorShape({150, 120}, true, true, &shape));
    EXPECT_EQ(shape, TCursorShape::SizeNwse);
    EXPECT_FALSE(view->CursorShapeAt(QPoint(600, 500), &shape));
}

TEST_F(ViewTest, DeviceFallingSilentDuringLoadCostsOneWaitDrawsNoHalfBoxAndOffersAReload) {
    model.SetConnected(true);
    device.SetRequestWait(500);
    // The boxes' rectangles and comments come in one request; the third box's slot request
    // gets no answer.
    device.silentAfter = 3;
    QElapsedTimer t;
    t.start();
    view->LoadDiagram(Instances());
    const qint64 ms = t.elapsed();
    EXPECT_LT(ms, 1000) << "one wait, not one per remaining request";
    EXPECT_GE(ms, 450);
    // The two boxes read whole stay; the third, whose slots did not come, is not drawn.
    EXPECT_EQ(view->Items().size(), 2u);
    for (const auto& item : view->Items()) {
        ASSERT_TRUE(item->AsBox());
        EXPECT_FALSE(item->AsBox()->SendSlots().empty() && item->AsBox()->ReceiveSlots().empty());
    }
    EXPECT_EQ(device.logged.count(QStringLiteral("加载图表: 下位机无应答")), 1)
        << U(device.logged.join('\n'));
    int boxes = 0;
    for (const QString& c : CConnectTrace::SplitList(Instances()))
        boxes += !c.startsWith(QStringLiteral("槽位连接线-"));
    const CDiagramModel::TLoadReport& report = view->Model().LoadReport();
    EXPECT_EQ(report.boxes, 2);
    EXPECT_EQ(report.boxTotal, boxes);
    EXPECT_EQ(report.linkTotal, -1);
    const QString notice = QStringLiteral("图表不完整: 2/%1 组件, 0/? 连接").arg(boxes);
    EXPECT_EQ(view->NoticeLabel()->text(), notice);
    EXPECT_FALSE(view->Notice()->isHidden());
    EXPECT_FALSE(view->ReloadButton()->isHidden());
    // The output pane names what is missing.
    ASSERT_FALSE(device.logged.isEmpty());
    EXPECT_TRUE(device.logged.last().startsWith(notice + QStringLiteral("; 缺少: ") +
                                                report.missing.first()))
        << U(device.logged.last());

    // The device answers again: the reload draws everything and the notice goes.
    sim->SetFaults(devsim::Faults{});
    device.silentAfter = -1;
    view->ReloadButton()->click();
    EXPECT_TRUE(view->Model().LoadReport().Complete());
    EXPECT_EQ(view->Model().LoadReport().boxes, boxes);
    EXPECT_TRUE(view->Notice()->isHidden());
}

TEST_F(ViewTest, ALoadDrawsOnlyWholeItemsAndNamesEveryItemItSkips) {
    model.SetConnected(true);
    struct Case {
        const char* what;
        const char* faults;
        bool complete;
    } cases[] = {
        {"garbled batches are read again one value at a time", "malformed=1,cmd=18", true},
        {"unreadable replies, in batches and singly", "malformed=0.5", false},
        {"unreadable slot records", "malformed=0.5,cmd=12", false},
        {"lost replies are sent again", "drop=0.05", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::Faults faults;
        ASSERT_TRUE(devsim::Faults::Parse(c.faults, &faults));
        sim->SetFaults(faults);
        device.logged.clear();
        view->LoadDiagram(Instances());
        sim->SetFaults(devsim::Faults{});
        const CDiagramModel::TLoadReport& report = view->Model().LoadReport();
        EXPECT_EQ(report.Complete(), c.complete) << U(report.missing.join(','));
        EXPECT_EQ(report.boxes + report.links, int(view->Items().size()));
        // A link list that could not be read leaves only the boxes counted.
        EXPECT_EQ(report.boxTotal + std::max(report.linkTotal, 0),
                  int(view->Items().size() + report.missing.size()));
        // Every item drawn is what the device holds, whole.
        for (const auto& item : view->Items()) {
            const std::string name = U(item->Name());
            EXPECT_EQ(U(item->GeometryText()), Value(name, "区域位置")) << name;
            if (const CConnectTrace* link = item->AsLink()) {
                EXPECT_EQ(U(link->FromSlot()), Value(name, "发送槽位")) << name;
                EXPECT_EQ(U(link->ToSlot()), Value(name, "接收槽位")) << name;
                // Never hanging from a box the load left out.
                EXPECT_FALSE(report.missing.contains(ComponentOfPart(link->FromSlot())) ||
                             report.missing.contains(ComponentOfPart(link->ToSlot())))
                    << name;
            } else {
                EXPECT_FALSE(item->AsBox()->SendSlots().empty() &&
                             item->AsBox()->ReceiveSlots().empty())
                    << name;
            }
        }
        // Every item skipped is named in the load's last line; one skipped for an unreadable
        // reply has a line of its own, with what went wrong.
        if (!c.complete) {
            ASSERT_FALSE(report.missing.isEmpty()) << U(device.logged.join('\n'));
            EXPECT_TRUE(device.logged.last().startsWith(CDiagramModel::IncompleteText(report) +
                                                        QStringLiteral("; 缺少: ") +
                                                        report.missing.join(QStringLiteral(", "))))
                << U(device.logged.last());
            EXPECT_TRUE(std::any_of(device.logged.begin(), device.logged.end(),
                                    [&](const QString& l) {
                                        const QString prefix = QStringLiteral("加载图表: 未显示 ");
                                        return l.startsWith(prefix) &&
                                               report.missing.contains(
                                                   l.mid(prefix.size()).section(" (", 0, 0));
                                    }))
                << U(device.logged.join('\n'));
        }
        EXPECT_EQ(view->NoticeLabel()->text(), CDiagramModel::IncompleteText(report));
        EXPECT_EQ(view->Notice()->isHidden(), c.complete);
    }
}

TEST_F(ViewTest, EditsTheDeviceDoesNotAnswerLeaveTheDiagramAsBeforeTheGesture) {
    // The diagram as drawn: every item's name, geometry and slots.
    auto drawn = [this] {
        QStringList all;
        for (const auto& item : view->Items()) {
            QString line = item->Name() + ' ' + item->GeometryText();
            if (const CConnectTrace* link = item->AsLink())
                line += ' ' + link->FromSlot() + "->" + link->ToSlot();
            all << line;
        }
        all.sort();
        return all;
    };
    auto firstLink = [this]() -> const CConnectTrace* {
        for (const auto& item : view->Items())
            if (item->AsLink()) return item->AsLink();
        return nullptr;
    };
    struct Case {
        const char* what;
        std::function<void()> gesture;
    } cases[] = {
        {"route drag",
         [&] {
             const CConnectTrace* link = firstLink();
             ASSERT_TRUE(link);
             const TPoint a = link->Point(1), b = link->Point(2);
             const TPoint mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
             Drag(Window(mid), Window({mid.x + 15, mid.y + 15}));
         }},
        {"unlink",
         [&] {
             ASSERT_TRUE(firstLink());
             view->DeleteItem(firstLink()->Name());
         }},
        {"box delete", [&] { view->DeleteItem(QStringLiteral("与门-1")); }},
        {"drop", [&] { view->DropComponent(QStringLiteral("定时器"), QPoint(700, 500)); }},
        {"link",
         [&] {
             const CComponentTrace* gate = Box(QStringLiteral("与门-1"));
             const CComponentTrace* counter = Box(QStringLiteral("计数器-1"));
             ASSERT_TRUE(gate && counter);
             const T_COMPONENT_INFO* to = nullptr;
             for (const T_COMPONENT_INFO& r : counter->ReceiveSlots())
                 if (!Items().LinkOnSlot(r.name)) to = &r;
             ASSERT_TRUE(to);
             const TRect target = to->rect, counterBody = counter->Body().rect;
             // A press on each box first brings it above the links that end on its slots.
             Click(Window(RectCentre(gate->Body().rect)));
             DoubleClick(Window(RectCentre(gate->SendSlots()[0].rect)));
             ASSERT_FALSE(view->Model().LinkFrom().isEmpty());
             Click(Window(RectCentre(counterBody)));
             DoubleClick(Window(RectCentre(target)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->SetFaults(devsim::Faults{});
        device.SetRequestWait(1000);
        view->LoadDiagram(Instances());
        const QStringList before = drawn();
        ASSERT_FALSE(before.isEmpty());
        device.logged.clear();
        device.SetRequestWait(300);
        devsim::Faults silent;
        silent.silent = true;
        sim->SetFaults(silent);
        c.gesture();
        sim->SetFaults(devsim::Faults{});
        EXPECT_EQ(drawn(), before);
        EXPECT_TRUE(std::any_of(device.logged.begin(), device.logged.end(), [](const QString& l) {
            return l.contains(QStringLiteral("未完成")) &&
                   l.contains(QStringLiteral("下位机无应答"));
        })) << U(device.logged.join('\n'));
    }
}

TEST_F(ViewTest, SelectingAnItemOutOfViewByNameScrollsTheDiagramToIt) {
    // A box dropped far to the right and below, then scrolled out of view.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->DropComponent(QStringLiteral("定时器"), QPoint(500, 400));
    ASSERT_EQ(view->Items().size(), 1u);
    const QString name = view->Items()[0]->Name();
    const TRect outer = Box(name)->OuterRect();
    view->horizontalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);

    // A slot name brings its box into view as well.
    const QString slot = Box(name)->SendSlots()[0].name;
    for (const QString& n : {name, slot}) {
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        EXPECT_TRUE(view->SelectItemByName(n));
        const QRect shown(view->ToWindow({outer.left, outer.top}),
                          view->ToWindow({outer.right, outer.bottom}));
        EXPECT_TRUE(view->viewport()->rect().contains(shown)) << U(n);
    }
    // Selected again while in view: the diagram stays where it is.
    const QPoint at = view->ScrollPosition();
    view->SelectItemByName(name);
    EXPECT_EQ(view->ScrollPosition(), at);
}

TEST_F(ViewTest, AMoveTheDeviceDoesNotAnswerPutsTheBoxBackAndSaysSo) {
    view->LoadDiagram(Instances());
    const QString gate = QStringLiteral("与门-1");
    const std::string stored = Value(U(gate), "区域位置");
    device.SetRequestWait(300);
    const TPoint centre = RectCentre(Box(gate)->Body().rect);
    devsim::Faults silent;
    silent.silent = true;
    sim->SetFaults(silent);
    Drag(Window(centre), Window({centre.x + 40, centre.y + 20}));
    sim->SetFaults(devsim::Faults{});
    // The simulator took the write but its reply was lost: the program cannot tell, and
    // shows the box where it was before the gesture.
    EXPECT_EQ(U(Box(gate)->GeometryText()), stored);
    EXPECT_TRUE(device.logged.contains(
        QStringLiteral("移动 与门-1 未完成: 与门-1.区域位置 下位机无应答, 图表恢复到操作之前")))
        << U(device.logged.join('\n'));
}

// Zoomed in or out, a press hits what is drawn under the pointer and a drag moves the box by
// the diagram distance the pointer covered; the device keeps diagram coordinates.
TEST_F(ViewTest, AtEveryZoomPressesHitWhatIsDrawnAndDragsMoveByDiagramPixels) {
    view->LoadDiagram(Instances());
    const QString gate = QStringLiteral("与门-1");
    ASSERT_TRUE(Box(gate));
    int top = Box(gate)->OuterRect().top;
    for (double zoom : {0.25, 0.5, 1.5, 2.0, 4.0}) {
        SCOPED_TRACE(zoom);
        view->SetZoom(zoom, QPoint(0, 0));
        const TRect outer = Box(gate)->OuterRect();
        view->EnsureVisible(outer);
        const TPoint centre = RectCentre(Box(gate)->Body().rect);
        const QPoint at = view->ToWindow(centre);
        ASSERT_TRUE(view->viewport()->rect().contains(at));
        if (zoom >= 1) {
            EXPECT_EQ(ToDiagramOf(at), centre);
        }
        view->Model().ClearSelection();
        Click(at);
        EXPECT_EQ(Selected(), gate);
        // 20 diagram pixels down are 20 * zoom window pixels.
        Drag(at, at + QPoint(0, int(20 * zoom)));
        top += 20;
        EXPECT_EQ(Box(gate)->OuterRect().top, top);
        EXPECT_EQ(Value(U(gate), "区域位置"), U(Box(gate)->GeometryText()));
    }
    // A drop lands on the diagram point under the pointer.
    view->SetZoom(2.0, QPoint(0, 0));
    const TPoint dropAt = ToDiagramOf(QPoint(100, 100));
    view->DropComponent(QStringLiteral("定时器"), QPoint(100, 100));
    const CComponentTrace* timer = view->Items().back()->AsBox();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->OuterRect().left, dropAt.x);
    EXPECT_EQ(timer->OuterRect().top, dropAt.y);
    EXPECT_TRUE(service.informs.isEmpty()) << U(service.informs.join('\n'));
}

TEST_F(ViewTest, CtrlWheelZoomsAboutThePointerAndFittingShowsEveryBox) {
    view->LoadDiagram(Instances());
    QList<int> told;
    QObject::connect(view.get(), &CKorvessaView::ZoomChanged, [&told](int p) { told << p; });
    auto wheel = [this](QPoint at, int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent e(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &e);
    };
    const QPoint pointer(300, 200);
    const TPoint under = ToDiagramOf(pointer);
    wheel(pointer, 120, Qt::ControlModifier);
    wheel(pointer, 60, Qt::ControlModifier);  // half a notch: kept for the next one
    wheel(pointer, 60, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.5);
    EXPECT_EQ(told, (QList<int>{125, 150}));
    EXPECT_EQ(ToDiagramOf(pointer), under);
    for (int i = 0; i < 10; ++i) wheel(pointer, -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.25);  // stops at the smallest
    // Without Ctrl the wheel scrolls and leaves the zoom.
    view->SetZoom(2.0, pointer);
    const int scrolled = view->verticalScrollBar()->value();
    wheel(pointer, -120, {});
    EXPECT_DOUBLE_EQ(view->Zoom(), 2.0);
    EXPECT_GT(view->verticalScrollBar()->value(), scrolled);

    auto shown = [this](const CComponentTrace* box) {
        const TRect r = box->OuterRect();
        return view->viewport()->rect().contains(view->ToWindow({r.left, r.top})) &&
               view->viewport()->rect().contains(view->ToWindow({r.right, r.bottom}));
    };
    view->FitAll();
    for (const auto& item : view->Items()) {
        if (const CComponentTrace* box = item->AsBox()) {
            EXPECT_TRUE(shown(box)) << U(box->Name());
        }
    }
    // Fitting the selection brings one box up to the largest zoom that shows it whole.
    const double all = view->Zoom();
    ASSERT_TRUE(view->SelectItemByName(QStringLiteral("与门-1")));
    view->FitSelection();
    EXPECT_GT(view->Zoom(), all);
    EXPECT_TRUE(shown(Box(QStringLiteral("与门-1"))));
    // Loading again keeps the zoom for the session.
    const double fitted = view->Zoom();
    view->LoadDiagram(Instances());
    EXPECT_DOUBLE_EQ(view->Zoom(), fitted);
}

TEST_F(ViewTest, FindStepsThroughMatchingBoxesSelectingEachAndTellingTheTree) {
    view->LoadDiagram(Instances());
    const QString text = QStringLiteral("器");
    QStringList expected;
    for (const auto& item : view->Items())
        if (item->AsBox() && item->Name().contains(text)) expected << item->Name();
    ASSERT_GE(expected.size(), 2);
    view->SetZoom(4.0, QPoint(0, 0));
    QStringList visited;
    EXPECT_EQ(view->FindStep(text, 0), int(expected.size()));
    visited << Selected();
    for (int i = 1; i < int(expected.size()); ++i) {
        view->FindStep(text, 1);
        visited << Selected();
        // The match is scrolled into view.
        const TRect r = Box(Selected())->OuterRect();
        EXPECT_TRUE(view->viewport()->rect().contains(view->ToWindow(RectCentre(r))));
    }
    visited.sort();
    expected.sort();
    EXPECT_EQ(visited, expected);
    view->FindStep(text, 1);  // round the end, back to the first
    const QString first = Selected();
    view->FindStep(text, -1);
    view->FindStep(text, 1);
    EXPECT_EQ(Selected(), first);
    QApplication::processEvents();
    ASSERT_FALSE(sink.codes.empty());
    EXPECT_EQ(sink.codes.back(), kSelect);
    EXPECT_EQ(sink.names.back(), first);
    // No match: the selection stays.
    EXPECT_EQ(view->FindStep(QStringLiteral("没有这个组件"), 0), 0);
    EXPECT_EQ(Selected(), first);
}

// Reads a file written by a program run to completion; the program's exit code in rc.
QByteArray RunProgram(const QString& program, const QStringList& args, int* rc) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        *rc = -1;
        return {};
    }
    *rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

TEST_F(ViewTest, ExportWritesPicturesOtherProgramsReadWithTheChineseTextIntact) {
    view->LoadDiagram(Instances());
    view->SetZoom(2.0, QPoint(0, 0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString svg = dir.filePath("图表.svg"), png = dir.filePath("图表.png"),
                  pdf = dir.filePath("图表.pdf");
    QString error;
    for (const QString& path : {svg, png, pdf})
        ASSERT_TRUE(view->ExportDiagram(path, false, &error)) << U(path) << ": " << U(error);

    // SVG: the names as text (each script in a text element of its own), and librsvg draws it.
    QFile svgFile(svg);
    ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
    const QString svgText = QString::fromUtf8(svgFile.readAll());
    EXPECT_TRUE(svgText.contains(QStringLiteral(">与门</text>"))) << U(svgText.left(3000));
    int rc = 0;
    RunProgram("rsvg-convert", {"-o", dir.filePath("svg.png"), svg}, &rc);
    EXPECT_EQ(rc, 0) << "rsvg-convert (librsvg2-bin)";
    EXPECT_FALSE(QImage(dir.filePath("svg.png")).isNull());
    // PDF: poppler reads the names back as text.
    const QString text = QString::fromUtf8(RunProgram("pdftotext", {pdf, "-"}, &rc));
    EXPECT_EQ(rc, 0) << "pdftotext (poppler-utils)";
    EXPECT_TRUE(text.contains(QStringLiteral("与门-1"))) << U(text);
    // PNG at the zoom's detail: twice the items' area, and something drawn on white.
    const QImage image(png);
    TRect area;
    ASSERT_TRUE(view->ItemBounds(nullptr, &area));
    EXPECT_EQ(image.width(), 2 * (area.right - area.left));
    EXPECT_EQ(image.height(), 2 * (area.bottom - area.top));
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; y += 3)
        for (int x = 0; x < image.width() && !drawn; x += 3)
            drawn = image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(drawn);

    // The selection alone: a smaller picture.
    ASSERT_TRUE(view->SelectItemByName(QStringLiteral("与门-1")));
    const QString one = dir.filePath("one.png");
    ASSERT_TRUE(view->ExportDiagram(one, true, &error)) << U(error);
    EXPECT_LT(QImage(one).width(), image.width());

    // Refusals write nothing and leave an existing file as it was.
    EXPECT_FALSE(view->ExportDiagram(dir.filePath("x.bmp"), false, &error));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.bmp")));
    EXPECT_FALSE(view->ExportDiagram(dir.filePath("no/such/folder/x.svg"), false, &error));
    EXPECT_FALSE(error.isEmpty());
    view->Model().ClearSelection();
    const QByteArray kept = [&] {
        QFile f(one);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_FALSE(view->ExportDiagram(one, true, &error));  // nothing selected
    QFile again(one);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), kept);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
