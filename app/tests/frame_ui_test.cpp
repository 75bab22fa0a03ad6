// The main frame without a device: menus, the toolbar and its customisation, looks and layout
// kept from one run to the next, the receive callback's lines and the routing of the panes'
// requests.
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "app/main_frame.h"
#include "app/output_bar.h"
#include "browser/component_tree.h"
#include "model/live_values.h"
#include "ui/commands.h"
#include "ui/frame_notifier.h"
#include "ui/tests/test_support.h"

namespace {
// Flattens a menu into comparable strings: a separator becomes "-", and an action with a shortcut
// gets a tab plus the shortcut's text appended, so one comparison checks both text and
// accelerator. Only the primary shortcut() is listed, so extra keys such as redo's second one must
// be checked on their own.
QStringList MenuEntries(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        QString text = a->isSeparator() ? QStringLiteral("-") : a->text();
        if (!a->shortcut().isEmpty()) text += QLatin1Char('\t') + a->shortcut().toString();
        out << text;
    }
    return out;
}

// Matches the menu bar's action text exactly, mnemonic ampersand included, and returns nullptr
// when no title matches.
QMenu* TopMenu(CMainFrame& frame, const QString& title) {
    for (QAction* a : frame.menuBar()->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

// Panes of later modules, recording the frame's calls in order.
struct CFakePanes : IDiagramView, IPropertyGrid, ISamplingStrip {
    // Each override appends one line here, so a test can compare the whole sequence and order of
    // pane calls against one QStringList.
    QStringList calls;
    // Value HasItem answers with; the tests here leave it true.
    bool hasItem = true;
    // Records a null name as "<null>" so that a null name and an empty name show up differently in
    // calls.
    static QString N(const QString& s) { return s.isNull() ? QStringLiteral("<null>") : s; }
    void ClearDiagram() override { calls << "ClearDiagram"; }
    void LoadDiagram(const QString& i) override { calls << "LoadDiagram " + i; }
    bool SelectItemByName(const QString& n) override {
        calls << "SelectItemByName " + N(n);
        return true;
    }
    bool HasItem(const QString& n) override {
        calls << "HasItem " + N(n);
        return hasItem;
    }
    bool DeleteItem(const QString& n) override {
        calls << "DeleteItem " + N(n);
        return true;
    }
    void ShowComponent(const QString& n, bool force) override {
        // force is formatted through the integer arg overload, so it is recorded as 0 or 1, as in
        // "ShowComponent 定时器-5 0".
        calls << QStringLiteral("ShowComponent %1 %2").arg(N(n)).arg(force);
    }
    void Empty() override { calls << "Empty"; }
    void RefreshSampling() override { calls << "RefreshSampling"; }
};

// Builds a device message: a zero-filled 12-byte head with the command in byte 6 and param in
// bytes 8..11, then the payload, with the total length, head included, written into bytes 0..3.
// Both integers are copied in host byte order. Message(77, 0, {}) is therefore 12 bytes whose
// length field says 12.
std::vector<uint8_t> Message(uint8_t cmd, int32_t param, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(12, 0);
    m[6] = cmd;
    std::memcpy(&m[8], &param, 4);
    m.insert(m.end(), payload.begin(), payload.end());
    // The length is written last because it must count the payload appended just above.
    int32_t len = int32_t(m.size());
    std::memcpy(m.data(), &len, 4);
    return m;
}

// Wraps the bytes unchanged in the QByteArray form that OnDeviceMessage takes.
QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// Encodes UTF-8 text with ToGbk and appends a terminating zero unless nul is false, which lets a
// test build a text that runs to the end of the message.
std::vector<uint8_t> Gbk(const char* utf8, bool nul = true) {
    QByteArray b = ToGbk(QString::fromUtf8(utf8));
    std::vector<uint8_t> v(b.begin(), b.end());
    if (nul) v.push_back(0);
    return v;
}
}  // namespace

class FrameUiTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every test. Clearing the settings group makes each frame start from defaults, so
    // the persistence test sees only what its own first frame saved.
    void init() { QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa").clear(); }

    void menusCarryTheirTextsAndAccelerators() {
        CMainFrame frame;
        QStringList titles;
        for (QAction* a : frame.menuBar()->actions()) titles << a->text();
        QCOMPARE(titles, QStringList({"文件(&F)", "编辑(&E)", "KVS设置", "视图(&V)", "帮助(&H)"}));
        QCOMPARE(MenuEntries(TopMenu(frame, "文件(&F)")),
                 QStringList({"连接下位机", "断开下位机", "-", "新建工程(&N)\tCtrl+N",
                              "打开(&O)...\tCtrl+O", "保存(&S)\tCtrl+S", "另存为(&A)...",
                              "导出图表...", "打开波形…", "-", "导出快照…", "与下位机比较…",
                              "保存工程时写入快照", "-", "最近的文件", "-", "退出(&X)"}));
        // Without a step to take (and without a device) both are disabled and name no step.
        QCOMPARE(MenuEntries(TopMenu(frame, "编辑(&E)")),
                 QStringList({"撤销\tCtrl+Z", "重做\tCtrl+Y"}));
        // Redo's second shortcut sits at index 1 and does not appear in MenuEntries, which lists
        // only the first.
        QCOMPARE(frame.Action(ID_EDIT_REDO)->shortcuts().value(1),
                 QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
        // A fresh frame has nothing to undo or redo.
        QVERIFY(!frame.Action(ID_EDIT_UNDO)->isEnabled() &&
                !frame.Action(ID_EDIT_REDO)->isEnabled());
        QCOMPARE(MenuEntries(TopMenu(frame, "KVS设置")),
                 QStringList({"保存配置到flash", "启动参数设置", "重新启动", "-", "运行工程",
                              "停止工程", "事件监控设置", "固件操作", "boot操作"}));
        QCOMPARE(MenuEntries(TopMenu(frame, "帮助(&H)")),
                 QStringList({"关于 Korvessa(&A)...", "KVS帮助文档", "test"}));
        QStringList view = MenuEntries(TopMenu(frame, "视图(&V)"));
        QCOMPARE(view, QStringList({"工具栏和停靠窗口(&T)", "通讯记录", "状态栏(&S)", "实时数值",
                                    "应用程序外观(&A)", "-", "放大\tCtrl+=", "缩小\tCtrl+-",
                                    "适应全图\tCtrl+0", "适应选择", "查找...\tCtrl+F"}));
        QCOMPARE(frame.Action(ID_RUN)->statusTip(), QStringLiteral("启动交换网和工作循环"));
        QCOMPARE(frame.Action(ID_RUN)->toolTip(), QStringLiteral("启动"));
    }

    void panesToolbarAndStatusBarAreWhereTheyBelong() {
        CMainFrame frame;
        struct Pane {
            QDockWidget* dock;
            const char* title;
            Qt::DockWidgetArea area;
        } panes[] = {{frame.TreeBar(), "组件树", Qt::LeftDockWidgetArea},
                     {frame.OutputBar(), "输出", Qt::BottomDockWidgetArea},
                     {frame.PropertyBar(), "属性", Qt::RightDockWidgetArea},
                     {frame.AnalyzerBar(), "逻辑分析仪", Qt::BottomDockWidgetArea}};
        for (const Pane& p : panes) {
            QCOMPARE(p.dock->windowTitle(), QString::fromUtf8(p.title));
            QCOMPARE(frame.dockWidgetArea(p.dock), p.area);
            QCOMPARE(p.dock->allowedAreas(), Qt::AllDockWidgetAreas);
            QVERIFY(p.dock->features() & QDockWidget::DockWidgetFloatable);
            // QMainWindow saves and restores dock layout by object name, which the persistence
            // test relies on.
            QVERIFY(!p.dock->objectName().isEmpty());
        }
        QVERIFY(frame.dockOptions() & QMainWindow::AllowTabbedDocks);
        QCOMPARE(frame.StandardToolBar()->windowTitle(), QStringLiteral("标准"));
        // Default toolbar buttons, in their order; the customisation test counts from these
        // eleven.
        QVERIFY((frame.VisibleToolbarButtons() ==
                 std::vector<int>{ID_CONNECT, ID_DISCONNECT, ID_FILE_NEW, ID_FILE_OPEN,
                                  ID_FILE_SAVE, ID_EDIT_UNDO, ID_EDIT_REDO, ID_APP_ABOUT, ID_RUN,
                                  ID_STOP, ID_EVENT_MONITOR}));
        int separators = 0;
        for (QAction* a : frame.StandardToolBar()->actions()) separators += a->isSeparator();
        // The default toolbar groups its buttons with exactly four separators.
        QCOMPARE(separators, 4);
        QCOMPARE(frame.findChild<QLabel*>("readyMessage")->text(), QStringLiteral("就绪"));
    }

    void looksLayoutAndToolbarChoiceAreKeptForTheNextRun() {
        {
            // The inner block destroys this frame before the next one is built, so the next frame
            // can only know these choices through the saved settings.
            CMainFrame frame;
            QCOMPARE(frame.Look(), int(ID_LOOK_VS2005));
            QVERIFY(frame.Action(ID_LOOK_VS2005)->isChecked());
            frame.Execute(ID_LOOK_OFF2007_BLACK);
            QVERIFY(frame.Action(ID_LOOK_OFF2007_BLACK)->isChecked());
            QVERIFY(!frame.Action(ID_LOOK_VS2005)->isChecked());
            frame.addDockWidget(Qt::TopDockWidgetArea, frame.OutputBar());
            frame.tabifyDockWidget(frame.PropertyBar(), frame.AnalyzerBar());
            frame.SetVisibleToolbarButtons({ID_CONNECT, ID_RUN, ID_STOP});
            frame.Action(ID_VIEW_STATUS_BAR)->trigger();  // hides the status bar
            QVERIFY(!frame.LiveValuesAction()->isChecked());
            frame.LiveValuesAction()->trigger();  // live values on (not connected: no refresh)
            // Turning live values on while not connected leaves the model inactive; only the
            // checked state is expected to persist.
            QVERIFY(!frame.LiveValues()->Active());
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            frame.close();  // keeps the layout
        }
        // A second frame built from the same settings must restore look, layout, toolbar choice,
        // status bar and live values.
        CMainFrame next;
        QCOMPARE(next.Look(), int(ID_LOOK_OFF2007_BLACK));
        QVERIFY(next.Action(ID_LOOK_OFF2007_BLACK)->isChecked());
        // Checks the raw number stored under the key, not only what the next frame reads back from
        // it.
        QCOMPARE(QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa")
                     .value("ApplicationLook")
                     .toInt(),
                 216);
        QCOMPARE(next.dockWidgetArea(next.OutputBar()), Qt::TopDockWidgetArea);
        // The property pane has exactly one tab partner, the analyzer tabified above.
        QCOMPARE(next.tabifiedDockWidgets(next.PropertyBar()).size(), 1);
        QVERIFY((next.VisibleToolbarButtons() == std::vector<int>{ID_CONNECT, ID_RUN, ID_STOP}));
        QVERIFY(!next.statusBar()->isVisibleTo(&next));
        QVERIFY(!next.Action(ID_VIEW_STATUS_BAR)->isChecked());
        QVERIFY(next.LiveValuesAction()->isChecked());
    }

    void anUnknownStoredLookFallsBackToTheDefault() {
        // 999 is not among the look commands, so the frame must fall back to the default look.
        QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa")
            .setValue("ApplicationLook", 999);
        CMainFrame frame;
        QCOMPARE(frame.Look(), int(ID_LOOK_VS2005));
    }

    void customizeChoosesTheToolbarButtons() {
        CRecordingService service;
        CMainFrame frame;
        // The service hands the dialog the frame opens to onDialog and takes its return value as
        // the result, standing in for a user.
        service.onDialog = [](QDialog& dlg) {
            // Items carry their command id under Qt::UserRole; only the About entry is unchecked.
            auto* list = dlg.findChild<QListWidget*>("toolbarButtons");
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toInt() == ID_APP_ABOUT)
                    list->item(i)->setCheckState(Qt::Unchecked);
            return int(QDialog::Accepted);
        };
        frame.Execute(ID_CUSTOMIZE);
        std::vector<int> shown = frame.VisibleToolbarButtons();
        // Eleven default buttons minus About leaves 10.
        QCOMPARE(shown.size(), size_t(10));
        QVERIFY(std::find(shown.begin(), shown.end(), int(ID_APP_ABOUT)) == shown.end());
        for (QAction* a : frame.StandardToolBar()->actions())
            QVERIFY(a != frame.Action(ID_APP_ABOUT));

        // A rejected dialog must keep the previous choice, so the count stays at 10.
        service.onDialog = [](QDialog&) { return int(QDialog::Rejected); };
        frame.Execute(ID_CUSTOMIZE);
        QCOMPARE(frame.VisibleToolbarButtons().size(), size_t(10));
    }

    void aboutBoxShowsTheVersionLine() {
        CRecordingService service;
        CMainFrame frame;
        QString line;
        service.onDialog = [&](QDialog& dlg) {
            line = dlg.findChild<QLabel*>("aboutText")->text();
            return int(QDialog::Accepted);
        };
        frame.Execute(ID_APP_ABOUT);
        QCOMPARE(line, QStringLiteral("Korvessa  1,2,0版"));
    }

    void deviceMessagesBecomeOutputLines() {
        CMainFrame frame;
        COutputModel* out = frame.OutputBar()->Model();
        // The payload holds the property name, then its value as a second NUL-terminated text; the
        // length is rewritten because Message stored it before the value was appended.
        auto event = Message(20, 0, Gbk("开关-1.开关状态"));
        auto value = Gbk("false");
        event.insert(event.end(), value.begin(), value.end());
        int32_t len = int32_t(event.size());
        std::memcpy(event.data(), &len, 4);

        std::vector<uint8_t> lines;
        // Each entry is a level byte followed by a NUL-terminated text; param 2 below is the entry
        // count, giving levels 1 and 3.
        for (auto part :
             {std::vector<uint8_t>{1}, Gbk("看门狗复位"), std::vector<uint8_t>{3}, Gbk("调试")})
            lines.insert(lines.end(), part.begin(), part.end());
        auto info = Message(100, 2, lines);
        // Command 77 is not handled and yields one generic line at level 2.
        auto unknown = Message(77, 0, {});
        // Untrusted: texts without their NUL, a count larger than the entries present.
        auto cut = Message(20, 0, Gbk("无结尾", false));
        // The head claims 1000 entries but the payload is a single byte; the expected result is
        // one line holding only the prefix.
        auto shortInfo = Message(100, 1000, {2});

        struct Case {
            const std::vector<uint8_t>* msg;
            QStringList texts;  // newest last
            QList<unsigned> levels;
        } cases[] = {
            {&event, {"收到监控事件--属性名:开关-1.开关状态,当前值:false"}, {2}},
            {&info, {"KVS固件信息:  看门狗复位", "KVS固件信息:  调试"}, {1, 3}},
            {&unknown, {"收到不能识别的KVS消息类型"}, {2}},
            {&cut, {"收到监控事件--属性名:无结尾,当前值:"}, {2}},
            {&shortInfo, {"KVS固件信息:  "}, {2}},
        };
        int total = 0;
        for (const Case& c : cases) {
            frame.OnDeviceMessage(Bytes(*c.msg));
            total += int(c.texts.size());
            // Lines arrive through the event loop, so QTRY_COMPARE waits until the count catches
            // up.
            QTRY_COMPARE(out->rowCount(), total);
            for (int i = 0; i < c.texts.size(); ++i) {
                // Row 0 is the newest line, so texts, listed oldest first, are read back from the
                // end: for two texts, i = 0 checks Line(1) and i = 1 checks Line(0).
                const OutputLine& row = out->Line(int(c.texts.size()) - 1 - i);
                QCOMPARE(row.text, c.texts[i]);
                QCOMPARE(row.level, c.levels[i]);
            }
        }
        // Shorter than a head: ignored.
        frame.OnDeviceMessage(Bytes(event).left(11));
        QCoreApplication::processEvents();  // delivers anything already posted
        // Pending lines are pushed into the model before counting, so a late line could not slip
        // past the check.
        frame.OutputBar()->Flush();
        QCOMPARE(out->rowCount(), total);
    }

    // Each row gives a request kind, the name passed with it and the exact pane calls expected.
    void requestsReachThePanesInTheirOrderFromTheEventLoop_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("select a component")
            << "select" << QStringLiteral("定时器-5")
            << QStringList({"ShowComponent 定时器-5 0", "SelectItemByName 定时器-5"});
        // With a null name the frame still shows "<null>" in the grid but asks the diagram to
        // select nothing.
        QTest::newRow("select nothing")
            << "select" << QString() << QStringList({"ShowComponent <null> 0"});
        // The diagram follows the device model: the frame only refreshes the strip.
        QTest::newRow("component changed")
            << "changed" << QStringLiteral("表达式运算-1") << QStringList({"RefreshSampling"});
        // A change without a name, like a comment change, reaches no pane.
        QTest::newRow("component changed without name") << "changed" << QString() << QStringList();
        QTest::newRow("comment changed") << "comment" << QStringLiteral("开关-1") << QStringList();
    }

    void requestsReachThePanesInTheirOrderFromTheEventLoop() {
        QFETCH(QString, request);
        QFETCH(QString, name);
        QFETCH(QStringList, calls);
        CMainFrame frame;
        CFakePanes panes;
        frame.AttachView(&panes);
        frame.AttachGrid(&panes);
        frame.AttachStrip(&panes);
        // The tree gets both components, and the parent is selected first so that a request
        // visibly moves the selection.
        auto reply = BuildReply(1, {{1, 0, "定时器"}, {2, 0, "定时器-5"}});
        frame.Tree()->Rebuild(AsHead(reply));
        QVERIFY(frame.Tree()->SelectByName(QStringLiteral("定时器")));
        CFrameNotifier& notifier = frame.Notifier();
        if (request == "select") notifier.RequestSelect(name);
        if (request == "changed") notifier.ReportComponentChanged(name);
        if (request == "comment") notifier.ReportCommentChanged(name);
        QVERIFY(panes.calls.isEmpty());  // never inside the call that asked
        // Posted requests are delivered here, after the call that made them has returned.
        QCoreApplication::processEvents();
        QCOMPARE(panes.calls, calls);
        if (request == "select") {
            // The tree follows: the named instance, or nothing for a null name.
            QList<QTreeWidgetItem*> sel = frame.Tree()->selectedItems();
            // A null name clears the tree selection; otherwise exactly the named item is selected.
            QCOMPARE(sel.size(), name.isNull() ? 0 : 1);
            if (!name.isNull()) QCOMPARE(sel[0]->text(0), name);
        }
    }

    // Three requests are posted before the loop runs; they must reach the panes in the order made,
    // each select still as show-then-select.
    void requestsFromSeveralPanesRunInTheOrderMade() {
        CMainFrame frame;
        CFakePanes panes;
        frame.AttachView(&panes);
        frame.AttachGrid(&panes);
        frame.AttachStrip(&panes);
        CFrameNotifier& notifier = frame.Notifier();
        notifier.RequestSelect(QStringLiteral("开关-1"));
        notifier.ReportComponentChanged(QStringLiteral("开关-1"));
        notifier.RequestSelect(QStringLiteral("与门-1"));
        QCoreApplication::processEvents();
        QCOMPARE(panes.calls, QStringList({"ShowComponent 开关-1 0", "SelectItemByName 开关-1",
                                           "RefreshSampling", "ShowComponent 与门-1 0",
                                           "SelectItemByName 与门-1"}));
    }
};

// Creates the application and runs every private slot as a test; the moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(FrameUiTest)
#include "frame_ui_test.moc"
