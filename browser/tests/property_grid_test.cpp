// The property grid offscreen: against a scripted device for which requests it makes, what it
// tells the frame and how it follows the device model, and against the simulated controller
// (UDP on loopback, in a private network namespace) for what it shows and writes.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <mutex>

#include "browser/property_view_bar.h"
#include "device/fake_device.h"
#include "device/tests/reply_builder.h"
#include "devsim/device.h"
#include "model/device_model.h"
#include "ui/frame_notifier.h"

namespace {
// Collects what the grid tells the frame, once the event loop has delivered it.
class CNotifySink : public CFrameNotifier {
  public:
    // Both connections use the sink as sender and receiver, so each lambda runs on the sink's
    // thread. A note the grid emits queued is only recorded once posted events reach the sink. The
    // edit test depends on this when it finds the list empty before sendPostedEvents.
    CNotifySink() {
        connect(this, &CFrameNotifier::ComponentChanged, this,
                [this](const QString& n) { notes << "changed " + n; });
        connect(this, &CFrameNotifier::CommentChanged, this,
                [this](const QString& n) { notes << "comment " + n; });
    }
    // One entry per delivered signal, "changed <name>" or "comment <name>", kept in delivery order
    // so a test can compare the whole sequence.
    QStringList notes;
};

// Row names in the model's row order, so a comparison checks the order as well as the set.
QStringList RowNames(const CPropertyViewBar& bar) {
    QStringList names;
    for (const auto& r : bar.Model()->Rows()) names << r->Name();
    return names;
}

// Gives -1 when no row has that name, because QStringList::indexOf does.
int RowOf(const CPropertyViewBar& bar, const QString& name) { return RowNames(bar).indexOf(name); }

// The editable cell of the named row, in the column that holds values rather than names.
QModelIndex ValueCell(const CPropertyViewBar& bar, const QString& name) {
    return bar.Model()->index(RowOf(bar, name), CPropertyModel::kValueColumn);
}

// If the cell gives no FontRole data, value<QFont>() yields a default QFont, and the row counts as
// not bold.
bool IsBold(const CPropertyViewBar& bar, const QString& name) {
    return ValueCell(bar, name).data(Qt::FontRole).value<QFont>().bold();
}

// Each matching line adds 1, since the bool from startsWith converts to 0 or 1.
int Count(const QStringList& log, const QString& prefix) {
    int n = 0;
    for (const QString& l : log) n += l.startsWith(prefix);
    return n;
}
}  // namespace

// Qt Test calls init before every test slot and cleanup after it. So the scripted-device tests
// also start the simulator, though they use only their own local fake and model.
class PropertyGridTest : public QObject {
    Q_OBJECT
  private slots:
    // --- a scripted device ----------------------------------------------------------------

    void selectingTheShownComponentAgainReadsNothingUnlessForced() {
        // Each scripted test builds its own fake, model and grid on the stack; none of them
        // touches the fixture members.
        CFakeDevice fake;
        fake.SetRecords(2, "定时器-5",
                        BuildAttrReply(2, {Comp("定时器-5"), Attr(5, 0, {"启用定时器", "true"})}));
        fake.SetRecords(2, "开关-1",
                        BuildAttrReply(2, {Comp("开关-1"), Attr(5, 0, {"开关状态", "false"})}));
        fake.SetRecords(3, "定时器-5", BuildAttrReply(3, {Attr(5, 0, {"输出", "false"}, 3)}));
        CDeviceModel model(fake);
        CPropertyViewBar bar(model);
        // Counts the fake's "Records" log entries, one per attribute read the grid asked for.
        auto reads = [&] { return Count(fake.m_log, "Records"); };

        bar.ShowComponent("定时器-5", false);
        QCOMPARE(bar.PaneTitle(), QString("属性    定时器-5"));
        bar.ShowComponent("定时器-5", false);
        // Only the first of the two calls read anything: showing the name already shown asks the
        // device nothing.
        QCOMPARE(reads(), 1);
        bar.ShowComponent("开关-1", false);
        bar.ShowComponent("定时器-5", false);
        // Leaving and coming back costs one read each time: 1, then 2 for 开关-1, then 3 for 定时器-5
        // again.
        QCOMPARE(reads(), 3);
        bar.ShowComponent("定时器-5", true);
        // With the second argument true, the grid reads again even though 定时器-5 is still shown.
        QCOMPARE(reads(), 4);

        // After a slot of the shown component, the component itself counts as shown.
        bar.ShowComponent("定时器-5:输出", false);
        // A name with a colon selects the slot view, which changes the pane title's prefix.
        QCOMPARE(bar.PaneTitle(), QString("通讯槽位    定时器-5:输出"));
        QCOMPARE(bar.CurrentComponent(), QString("定时器-5"));
        bar.ShowComponent("定时器-5", false);
        // Still five. The slot view made the fifth read, and naming its component now reads
        // nothing, so the grid keeps showing the slot's single row.
        QCOMPARE(reads(), 5);
        QCOMPARE(RowNames(bar), QStringList({"输出"}));

        // Null, empty and over-long names empty the pane; the over-long one asks nothing.
        for (const QString& name : {QString(), QString(""), QString(64, 'x')}) {
            // Forcing 开关-1 before each name guarantees there is a full pane to empty.
            bar.ShowComponent("开关-1", true);
            bar.ShowComponent(name, false);
            QCOMPARE(bar.Model()->rowCount(), 0);
            QCOMPARE(bar.CurrentComponent(), QString());
            QCOMPARE(bar.PaneTitle(), QString("属性    "));
        }
        // 5 plus three forced reads of 开关-1 is 8, so none of the three names made any request of
        // its own.
        QCOMPARE(reads(), 8);
    }

    void anUnansweredSelectionLeavesTheGridEmptyAndTheTitleAsItWas() {
        CFakeDevice fake;
        fake.SetRecords(2, "开关-1",
                        BuildAttrReply(2, {Comp("开关-1"), Attr(5, 0, {"开关状态", "false"})}));
        CDeviceModel model(fake);
        CPropertyViewBar bar(model);
        bar.ShowComponent("开关-1", false);
        // From here on the fake sends no further reply.
        fake.FallSilentAfter(0);
        bar.ShowComponent("与门-1", false);
        QCOMPARE(bar.Model()->rowCount(), 0);
        // The unanswered 与门-1 clears the rows but leaves the title and the current component as
        // 开关-1.
        QCOMPARE(bar.PaneTitle(), QString("属性    开关-1"));
        QCOMPARE(bar.CurrentComponent(), QString("开关-1"));
        // A silent slot view costs one request, not one per row.
        const int before = fake.m_log.size();
        bar.ShowComponent("与门-1:输入1", false);
        // Exactly one more log entry: after the first request goes unanswered, the view sends
        // nothing further.
        QCOMPARE(fake.m_log.size(), before + 1);
        QCOMPARE(bar.Model()->rowCount(), 0);
    }

    void editsTellTheFrameOfTheBoxAndTheCommentInOrder() {
        CFakeDevice fake;
        fake.SetRecords(2, "表达式运算-1",
                        BuildAttrReply(2, {Comp("表达式运算-1"), Attr(8, 2, {"用户注释", "a"}),
                                           Attr(2, 2, {"输入槽位个数", "2"}),
                                           Attr(8, 0, {"运算表达式", "x1"})}));
        CDeviceModel model(fake);
        CPropertyViewBar bar(model);
        CNotifySink sink;
        // Without a notifier the grid has nowhere to report edits; the sink takes that role here.
        bar.SetNotifier(&sink);
        bar.ShowComponent("表达式运算-1", false);
        CPropertyModel* m = bar.Model();
        QVERIFY(m->setData(ValueCell(bar, "用户注释"), "新注释", Qt::EditRole));
        QVERIFY(m->setData(ValueCell(bar, "输入槽位个数"), "3", Qt::EditRole));
        QVERIFY(m->setData(ValueCell(bar, "运算表达式"), "x1+1", Qt::EditRole));
        // The same value again is no change: nothing is written.
        QVERIFY(m->setData(ValueCell(bar, "运算表达式"), "x1+1", Qt::EditRole));
        QVERIFY(sink.notes.isEmpty());  // told later, from the event loop
        QCoreApplication::sendPostedEvents(&sink);
        // Only the two rows built with flag 2, which BuildComponentRows reports as ShapesBox, give
        // "changed". The 用户注释 row adds "comment" after its "changed". 运算表达式 is written but tells
        // the frame nothing.
        QCOMPARE(sink.notes, QStringList({"changed 表达式运算-1", "comment 表达式运算-1",
                                          "changed 表达式运算-1"}));
        // Three writes for four setData calls: the repeated "x1+1" wrote nothing.
        QCOMPARE(fake.m_log.filter("SetAttributeVal"),
                 QStringList({"SetAttributeVal 表达式运算-1.用户注释=新注释",
                              "SetAttributeVal 表达式运算-1.输入槽位个数=3",
                              "SetAttributeVal 表达式运算-1.运算表达式=x1+1"}));
    }

    void aValueTheDeviceReportsWaitsWhileTheUserEditsIt() {
        CFakeDevice fake;
        fake.SetRecords(2, "定时器-5",
                        BuildAttrReply(2, {Comp("定时器-5"), Attr(2, 0, {"定时周期_ms", "100"}),
                                           Attr(8, 0, {"用户注释", "a"})}));
        CDeviceModel model(fake);
        CPropertyViewBar bar(model);
        // The grid is sized and shown so that the editor opened by the current-cell change exists
        // as a child widget the test can find.
        bar.resize(320, 300);
        bar.show();
        bar.ShowComponent("定时器-5", false);
        bar.Grid()->setCurrentIndex(ValueCell(bar, "定时周期_ms"));  // opens the editor
        auto* edit = bar.Grid()->findChild<QLineEdit*>("propertyEdit");
        QVERIFY(edit);
        edit->setText("25");
        // Meanwhile the device reports new values of both rows (monitor events).
        model.ApplyValue("定时器-5", "定时周期_ms", "200");
        model.ApplyValue("定时器-5", "用户注释", "b");
        QCOMPARE(ValueCell(bar, "用户注释").data().toString(), QString("b"));
        QVERIFY(!IsBold(bar, "用户注释"));
        QCOMPARE(edit->text(), QString("25"));
        // The row being edited keeps its old 100 and the typed 25 stays, while the other row took
        // "b" at once, not bold.
        QCOMPARE(ValueCell(bar, "定时周期_ms").data().toString(), QString("100"));
        // Left without a change, the row shows what the device holds.
        QTest::keyClick(edit, Qt::Key_Escape);
        // After Escape the held 200 appears. QTRY allows for it being applied from the event loop.
        QTRY_COMPARE(ValueCell(bar, "定时周期_ms").data().toString(), QString("200"));
        QVERIFY(fake.m_log.filter("SetAttributeVal").isEmpty());
    }

    // --- the simulated controller ---------------------------------------------------------

    void init() {
        // Each test gets a fresh demo controller on UDP 30001. The library side is keyed with the
        // simulator's key before OpenUdp.
        dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        // The log callback may run on a thread other than the test's, so lines are appended under
        // logLock; Lines reads under the same lock.
        dev->SetLog([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logLock);
            devLog.push_back(line);
        });
        device = std::make_unique<CKvsDevice>();
        device->SetKey(QString::fromStdString(dev->Key()));
        QVERIFY(device->OpenUdp({127, 0, 0, 1}));
        // The model keeps a reference to device and the grid one to model, which fixes the order
        // here and the reverse order in cleanup.
        model = std::make_unique<CDeviceModel>(*device);
        bar = std::make_unique<CPropertyViewBar>(*model);
        bar->resize(320, 500);
        bar->show();
    }
    // The grid goes first, then the link is closed, then the model and the device object, so
    // nothing is left referring to a destroyed object.
    void cleanup() {
        bar.reset();
        // A failed QVERIFY in init returns early and can leave device null.
        if (device) device->Close();
        model.reset();
        device.reset();
        dev.reset();
        // Cleared once the simulator is gone, so each test counts only its own request lines.
        devLog.clear();
    }

    void aComponentSlotAndManagerFillTheGridAsTheDeviceListsThem() {
        // The component manager is shown like an ordinary component.
        for (const char* name : {"信号发生器-2", "计数器-1", "组件管理器"}) {
            bar->ShowComponent(name, false);
            QCOMPARE(bar->PaneTitle(), QString("属性    ") + name);
            QStringList expected;
            // Expected rows come from the simulator's own attribute list, keeping role 0 only.
            for (const devsim::AttrInfo& a : dev->Attributes(name)) {
                if (a.role != 0) continue;
                expected << QString::fromStdString(a.name);
                // The grid is expected to list rows in the device's order, so the row just added
                // to expected is also the grid row to check.
                const int row = expected.size() - 1;
                CBaseProp* p = bar->Model()->Row(row);
                QVERIFY(p);
                // Bit 1 of the flags marks a row disabled, and type 10 marks a command row, the
                // only kind that gets an execute button.
                QCOMPARE(p->IsEnabled(), !(a.flags & 1));
                QCOMPARE(p->IsCommand(), a.type == 10);
                QCOMPARE(bar->ExecButton(row) != nullptr, a.type == 10);
                if (a.type == 4) QCOMPARE(p->Options().size(), int(a.options.size()));
                if (a.type == 5)
                    QCOMPARE(p->Value(), QString(a.value == "true" ? "True" : "False"));
            }
            // This catches any extra grid rows that the per-row checks would miss.
            QCOMPARE(RowNames(*bar), expected);
        }
        // The command button covers exactly the value cell.
        bar->ShowComponent("计数器-1", false);
        const int row = RowOf(*bar, "清零");
        // One pass of the event loop lets the button be placed before its geometry is compared.
        QTest::qWait(0);
        QCOMPARE(bar->ExecButton(row)->geometry(),
                 bar->Grid()->visualRect(ValueCell(*bar, "清零")));
        QCOMPARE(bar->ExecButton(row)->text(), QString("执  行"));

        bar->ShowComponent("与门-1:输入1", false);
        QCOMPARE(bar->PaneTitle(), QString("通讯槽位    与门-1:输入1"));
        QCOMPARE(RowNames(*bar), QStringList({"输入1", "链接到输出"}));
        QCOMPARE(bar->Model()->Row(1)->Value(), QString("定时器-5:输出"));
        // The link row of a receiving slot can be read but not edited; the slot's own value stays
        // editable.
        QVERIFY(!(bar->Model()->flags(ValueCell(*bar, "链接到输出")) & Qt::ItemIsEditable));
        QVERIFY(bar->Model()->flags(ValueCell(*bar, "输入1")) & Qt::ItemIsEditable);
        bar->ShowComponent("与门-1:输出", false);
        QCOMPARE(RowNames(*bar), QStringList({"输出"}));

        // Empty resets the rows, the title and the current component together.
        bar->Empty();
        QCOMPARE(bar->Model()->rowCount(), 0);
        QCOMPARE(bar->PaneTitle(), QString("属性    "));
        QCOMPARE(bar->CurrentComponent(), QString());
    }

    void editingEachRowKindWritesTheDevice() {
        bar->ShowComponent("信号发生器-2", false);
        // An option picked in the drop-down, through the grid's own editor.
        QTreeView* grid = bar->Grid();
        grid->setCurrentIndex(ValueCell(*bar, "波形类型"));  // opens the editor
        auto* combo = grid->findChild<QComboBox*>("propertyOptions");
        QVERIFY(combo);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->count(), 4);
        // setCurrentIndex alone does not emit activated, which QComboBox emits only for a user's
        // choice, so the test emits it to stand for the pick.
        combo->setCurrentIndex(combo->findText("三角波"));
        emit combo->activated(combo->currentIndex());
        // Checked right away: a pick in the drop-down writes before control returns.
        QCOMPARE(Value("信号发生器-2", "波形类型"), std::string("三角波"));

        // A typed number, through the line editor.
        QTRY_VERIFY(!grid->findChild<QComboBox*>("propertyOptions"));  // the pick closed it
        grid->setCurrentIndex(ValueCell(*bar, "幅值"));
        auto* edit = grid->findChild<QLineEdit*>("propertyEdit");
        QVERIFY(edit);
        edit->setText("7.5");
        QTest::keyClick(edit, Qt::Key_Return);
        // Return commits from the event loop, so the device value is polled.
        QTRY_COMPARE(Value("信号发生器-2", "幅值"), std::string("7.5"));  // committed queued

        CPropertyModel* m = bar->Model();
        QVERIFY(m->setData(ValueCell(*bar, "启用输出"), "False", Qt::EditRole));
        // The boolean row turns "False" into the lower-case "false" it sends.
        QCOMPARE(Value("信号发生器-2", "启用输出"), std::string("false"));
        // Only an option can be chosen for a boolean or enumeration row.
        QVERIFY(!m->setData(ValueCell(*bar, "启用输出"), "maybe", Qt::EditRole));
        QVERIFY(!m->setData(ValueCell(*bar, "波形类型"), "圆波", Qt::EditRole));
        // Both refused setData calls left the device untouched, still 三角波.
        QCOMPARE(Value("信号发生器-2", "波形类型"), std::string("三角波"));

        // A receiving slot's own value.
        bar->ShowComponent("与门-1:输入2", false);
        QVERIFY(m->setData(ValueCell(*bar, "输入2"), "True", Qt::EditRole));
        // A slot's value is written as the component attribute 与门-1.输入2.
        QCOMPARE(Value("与门-1", "输入2"), std::string("true"));

        // Every press of the command button writes "true", without a question.
        bar->ShowComponent("计数器-1", false);
        CExecButton* button = bar->ExecButton(RowOf(*bar, "清零"));
        QVERIFY(button);
        // The button must be placed before mouseClick aims at its centre.
        QTest::qWait(0);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        const std::string press = "\"计数器-1\" \"清零\" \"true\"";
        // Two matching request lines: each press sent "true", and the second was not dropped for
        // repeating the first.
        QTRY_COMPARE(Lines(press), 2);
    }

    void aRefusedWriteKeepsTheTypedValueBoldUntilTheNextSelection() {
        bar->ShowComponent("计数器-1", false);
        QVERIFY(!IsBold(*bar, "计数上限"));
        QVERIFY(bar->Model()->setData(ValueCell(*bar, "计数上限"), "abc", Qt::EditRole));
        // setData accepts the text, but the device keeps 10: the write was refused.
        QCOMPARE(Value("计数器-1", "计数上限"), std::string("10"));
        QCOMPARE(ValueCell(*bar, "计数上限").data().toString(), QString("abc"));
        // The typed "abc" stays visible and bold, marking a value the device does not hold.
        QVERIFY(IsBold(*bar, "计数上限"));
        bar->ShowComponent("定时器-5", false);
        bar->ShowComponent("计数器-1", false);
        // Selecting another component and returning reads afresh, which clears the bold "abc".
        QCOMPARE(ValueCell(*bar, "计数上限").data().toString(), QString("10"));
        QVERIFY(!IsBold(*bar, "计数上限"));
    }

  private:
    // Reads straight from the simulator, bypassing the grid, the model and the link.
    std::string Value(const std::string& c, const std::string& a) {
        std::string v;
        dev->GetValue(c, a, &v);
        return v;
    }
    // Counts simulator log lines that start with the request marker (find == 0) and contain part
    // anywhere.
    int Lines(const std::string& part) {
        std::lock_guard<std::mutex> g(logLock);
        int n = 0;
        for (const std::string& l : devLog)
            n += l.find("请求 cmd=7") == 0 && l.find(part) != l.npos;
        return n;
    }

    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<CKvsDevice> device;
    std::unique_ptr<CDeviceModel> model;
    std::unique_ptr<CPropertyViewBar> bar;
    std::mutex logLock;
    std::vector<std::string> devLog;
};

QTEST_MAIN(PropertyGridTest)
#include "property_grid_test.moc"
