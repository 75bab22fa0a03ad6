// The monitoring dialogs and the command that edits "属性监控表", offscreen: the dialog's tree,
// its filtered attribute list, the result list's rules (maximum, conditions, removal), and the
// command against the simulated controller (UDP on loopback, in a private network namespace).
#include "browser/event_monitor.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <functional>
#include <memory>

#include "browser/dialog_event_set.h"
#include "browser/dialog_sel_attr.h"
#include "device/fake_device.h"
#include "device/tests/reply_builder.h"
#include "devsim/device.h"
#include "model/device_model.h"
#include "ui/message_service.h"

namespace {
// Answers dialogs from a queue of callbacks (Rejected when empty) and records messages.
class CScriptedService : public CMessageService {
  public:
    // Installing here and clearing in the destructor routes every message and dialog within this
    // object's scope through the script.
    CScriptedService() { CMessageService::Install(this); }
    ~CScriptedService() override { CMessageService::Install(nullptr); }
    void Inform(QWidget*, const QString& text) override { informs << text; }
    // Each dialog's object name is recorded before it is answered, so a test can check which
    // dialogs opened, rejected ones included.
    int Run(QDialog& dialog) override {
        dialogs << dialog.objectName();
        if (steps.empty()) return QDialog::Rejected;
        auto step = std::move(steps.front());
        steps.pop_front();
        return step(dialog);
    }
    // The condition dialog answered with OK on the given choice, or cancelled.
    void Condition(bool onChange, const QString& target = QString()) {
        // The step clicks a radio button and sets the target text before accepting, so the dialog
        // works out its condition from real widget state; the target text is set for the change
        // choice too.
        steps.push_back([onChange, target](QDialog& d) {
            auto& dlg = static_cast<CDialogEventSet&>(d);
            (onChange ? dlg.OnChangeButton() : dlg.EqualsTargetButton())->click();
            dlg.TargetEdit()->setText(target);
            return int(QDialog::Accepted);
        });
    }
    void Cancel() {
        // Queueing an explicit rejection keeps later steps in order, which relying on an empty
        // queue would not.
        steps.push_back([](QDialog&) { return int(QDialog::Rejected); });
    }
    QStringList informs, dialogs;
    std::deque<std::function<int(QDialog&)>> steps;
};

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

void Choose(CDialogSelAttr& dlg, const QString& component, const QString& attribute) {
    QTreeWidgetItem* root = dlg.ComponentTree()->topLevelItem(0);
    // The component may be the root itself or one of its direct children; deeper items are not
    // searched.
    QTreeWidgetItem* item = root->text(0) == component ? root : nullptr;
    for (int i = 0; !item && i < root->childCount(); ++i)
        if (root->child(i)->text(0) == component) item = root->child(i);
    // On failure QVERIFY returns from this helper, not from the calling test.
    QVERIFY(item);
    dlg.ComponentTree()->setCurrentItem(item);
    const auto found = dlg.AttributeList()->findItems(attribute, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    dlg.AttributeList()->setCurrentItem(found.first());
}

// A scripted device with one component of every interesting type, slots and two links.
void ScriptDevice(CFakeDevice& fake) {
    // The top-level listing holds two components, each with two instances; only 定时器-5 has
    // attribute records scripted, so 定时器-6 is answered with nothing.
    fake.SetRecords(1, "",
                    BuildAttrReply(1, {{1, 0, 0, 0, {"定时器"}},
                                       {2, 0, 0, 0, {"定时器-5"}},
                                       {2, 1, 0, 0, {"定时器-6"}},
                                       {1, 0, 0, 0, {"槽位连接线"}},
                                       {2, 1, 0, 0, {"槽位连接线-1"}},
                                       {2, 0, 0, 0, {"槽位连接线-2"}}}));
    // 定时器-5's attributes carry types 5, 1, 8 and 10, so each mask below selects a different
    // subset.
    fake.SetRecords(2, "定时器-5",
                    BuildAttrReply(2, {Comp("定时器-5"), Attr(5, 0, {"启用定时器", "true"}),
                                       Attr(1, 0, {"定时周期_ms", "100"}),
                                       Attr(8, 0, {"用户注释", ""}), Attr(10, 0, {"清零", ""})}));
    // A second record set under code 12 adds 输出 and 模拟量, which the dialog lists after the code-2
    // attributes.
    fake.SetRecords(12, "定时器-5",
                    BuildAttrReply(12, {Comp("定时器-5"), Attr(5, 4, {"输出", "false"}, 3),
                                        Attr(2, 0, {"模拟量", "0"}, 3)}));
    // The manager's own attributes, listed when the tree's root is selected.
    fake.SetRecords(2, "组件管理器",
                    BuildAttrReply(2, {Comp("组件管理器"), Attr(5, 0, {"运行状态", "false"})}));
}
}  // namespace

class EventMonitorTest : public QObject {
    Q_OBJECT
  private slots:
    void theTreeOffersNoLinkComponentsAndTheListFollowsTheTypeMask() {
        CFakeDevice fake;
        ScriptDevice(fake);
        CDeviceModel model(fake);
        struct Case {
            uint32_t mask;
            QStringList attributes;
        };
        // Each case selects 定时器-5 and compares the whole list in order, so both the filter and the
        // order of the two record sets are checked; 38 is bits 1, 2 and 5.
        const Case cases[] = {
            {CDialogSelAttr::kAllTypes,
             {"启用定时器", "定时周期_ms", "用户注释", "清零", "输出", "模拟量"}},
            {38, {"启用定时器", "定时周期_ms", "输出", "模拟量"}},  // types 1, 2 and 5
            {1u << 10, {"清零"}},
        };
        for (const Case& c : cases) {
            CDialogSelAttr dlg(model, QString(), c.mask, 4, false);
            QVERIFY(dlg.Load());
            QTreeWidgetItem* root = dlg.ComponentTree()->topLevelItem(0);
            QCOMPARE(dlg.ComponentTree()->topLevelItemCount(), 1);
            // The root is 组件管理器, which the device's listing never names, and the 槽位连接线 instances
            // are absent.
            QCOMPARE(root->text(0), QString("组件管理器"));
            QVERIFY(root->isExpanded());
            QCOMPARE(root->childCount(), 2);
            QCOMPARE(root->child(0)->text(0), QString("定时器-5"));
            QCOMPARE(root->child(1)->text(0), QString("定时器-6"));
            dlg.ComponentTree()->setCurrentItem(root->child(0));
            QCOMPARE(Items(dlg.AttributeList()), c.attributes);
        }
        // The root lists the manager's own attributes; a refused component lists nothing.
        CDialogSelAttr dlg(model, QString(), CDialogSelAttr::kAllTypes, 4, false);
        dlg.Load();
        dlg.ComponentTree()->setCurrentItem(dlg.ComponentTree()->topLevelItem(0));
        QCOMPARE(Items(dlg.AttributeList()), QStringList({"运行状态"}));
        dlg.ComponentTree()->setCurrentItem(dlg.ComponentTree()->topLevelItem(0)->child(1));
        // 定时器-6 has no records, so its list is empty rather than left over from the previous
        // selection.
        QVERIFY(Items(dlg.AttributeList()).isEmpty());
        // Without a tree the dialog still opens, with its result list.
        fake.FallSilentAfter(0);
        CDialogSelAttr silent(model, "a.b@change;c", CDialogSelAttr::kAllTypes, 4, false);
        QVERIFY(!silent.Load());
        QCOMPARE(silent.ComponentTree()->topLevelItemCount(), 0);
        // The text after the last ';' is dropped, so "c" is lost, even without a tree.
        QCOMPARE(silent.Entries(), QStringList({"a.b@change"}));
    }

    void theResultListKeepsItsRules() {
        CFakeDevice fake;
        ScriptDevice(fake);
        CDeviceModel model(fake);
        CScriptedService service;
        CDialogSelAttr dlg(model, "定时器-5.启用定时器@change;;x.y@1;tail",
                           CDialogSelAttr::kAllTypes, 5, true);
        dlg.Load();
        // The empty entry between ";;" is kept, while "tail", with no ';' after it, is dropped:
        // three entries from four segments.
        QCOMPARE(dlg.Entries(), QStringList({"定时器-5.启用定时器@change", "", "x.y@1"}));
        Choose(dlg, "定时器-5", "定时周期_ms");
        // With three loaded entries, two additions bring the list to five, where the next one is
        // refused.
        service.Condition(false, "200");
        dlg.Add();
        service.Cancel();  // a cancelled condition adds nothing
        dlg.Add();
        service.Condition(false, "");  // an empty target gives "@"
        dlg.Add();
        QCOMPARE(dlg.Entries().mid(3),
                 QStringList({"定时器-5.定时周期_ms@200", "定时器-5.定时周期_ms@"}));
        // Full: the message, and no condition asked.
        const int asked = service.dialogs.size();
        // At five entries the add is refused before the condition dialog opens, so the dialog
        // count stays the same.
        dlg.Add();
        QCOMPARE(service.informs, QStringList({"属性项超过最高限定!"}));
        QCOMPARE(service.dialogs.size(), asked);
        // Removing needs a selection.
        dlg.ResultList()->setCurrentRow(-1);
        // With no current row Remove does nothing, and the count stays 5.
        dlg.Remove();
        QCOMPARE(dlg.Entries().size(), 5);
        dlg.ResultList()->setCurrentRow(1);
        dlg.findChild<QPushButton*>("removeButton")->click();
        // Row 1 was the empty entry; Result puts a ';' after each remaining entry, the empty
        // target "@" included.
        QCOMPARE(dlg.Result(), QString("定时器-5.启用定时器@change;x.y@1;定时器-5.定时周期_ms@200;"
                                       "定时器-5.定时周期_ms@;"));
        // Without a chosen attribute "=>" does nothing.
        dlg.AttributeList()->setCurrentRow(-1);
        dlg.Add();
        QCOMPARE(dlg.Entries().size(), 4);

        // The analyzer's use: no condition, duplicates allowed, the fifth refused.
        CDialogSelAttr points(model, QString(), 38, 4, false);
        points.Load();
        Choose(points, "定时器-5", "输出");
        for (int i = 0; i < 5; ++i) points.Add();
        QCOMPARE(points.Result(), QString("定时器-5.输出;").repeated(4));
        QCOMPARE(service.informs.size(), 2);
    }

    void theConditionDialogEnablesTheTargetOnlyForTheTargetCondition() {
        CDialogEventSet dlg;
        QVERIFY(dlg.OnChangeButton()->isChecked());
        QVERIFY(!dlg.TargetEdit()->isEnabled());
        // The change choice is the default and gives "@change".
        QCOMPARE(dlg.Condition(), QString("@change"));
        dlg.EqualsTargetButton()->click();
        QVERIFY(dlg.TargetEdit()->isEnabled());
        dlg.TargetEdit()->setText("true");
        // The target text is appended after '@' as typed.
        QCOMPARE(dlg.Condition(), QString("@true"));
        dlg.OnChangeButton()->click();
        QVERIFY(!dlg.TargetEdit()->isEnabled());
        QCOMPARE(dlg.Condition(), QString("@change"));
    }

    void theCommandEditsTheDevicesTableFromWhatItHolds() {
        // A simulated controller on loopback port 30001, reached through the real device class;
        // the table is read straight from the simulator.
        auto dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        CKvsDevice device;
        // The client uses the simulator's own key.
        device.SetKey(QString::fromStdString(dev->Key()));
        QVERIFY(device.OpenUdp({127, 0, 0, 1}));
        CDeviceModel model(device);
        CScriptedService service;
        auto table = [&dev] {
            std::string v;
            dev->GetValue("组件管理器", "属性监控表", &v);
            return QString::fromStdString(v);
        };

        // Ten entries from the device; the eleventh is refused.
        QString ten;
        // Ten entries numbered 0 to 9, each ending in ';'.
        for (int i = 0; i < 10; ++i) ten += QStringLiteral("定时器-5.定时周期_ms@%1;").arg(i);
        QVERIFY(dev->SetValue("组件管理器", "属性监控表", ten.toStdString()));
        // The whole dialog session is scripted: an add refused at ten entries, removal of the
        // first entry, then an add with the change condition.
        service.steps.push_back([&service](QDialog& d) {
            auto& dlg = static_cast<CDialogSelAttr&>(d);
            Choose(dlg, "开关-1", "开关状态");
            dlg.Add();
            // Wrapped in a lambda because QCOMPARE returns from the enclosing function, which here
            // must return an int.
            [&] { QCOMPARE(service.informs, QStringList({"属性项超过最高限定!"})); }();
            dlg.ResultList()->setCurrentRow(0);
            dlg.Remove();
            service.Condition(true);
            dlg.Add();
            dlg.accept();
            return dlg.result();
        });
        RunEventMonitorSettings(model, nullptr);
        // The condition dialog opens once; the refused add opened none.
        QCOMPARE(service.dialogs, QStringList({"CDialogSelAttr", "CDialogEventSet"}));
        // Expected: entries 1 to 9, the first having been removed, then the new one appended at
        // the end.
        QCOMPARE(table(), ten.mid(ten.indexOf(';') + 1) + "开关-1.开关状态@change;");

        // Cancel writes nothing; OK on an empty list clears every watch.
        service.Cancel();
        RunEventMonitorSettings(model, nullptr);
        // Cancelling leaves the device's table unchanged.
        QVERIFY(!table().isEmpty());
        service.steps.push_back([](QDialog& d) {
            auto& dlg = static_cast<CDialogSelAttr&>(d);
            dlg.ResultList()->clear();
            dlg.accept();
            return dlg.result();
        });
        RunEventMonitorSettings(model, nullptr);
        // Accepting an empty list writes an empty table.
        QCOMPARE(table(), QString());
        device.Close();
    }
};

QTEST_MAIN(EventMonitorTest)
#include "event_monitor_test.moc"
