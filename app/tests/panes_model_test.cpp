// The panes of the main frame on their one device model, against the simulated controller in
// this process (UDP on loopback, in a private network namespace): whatever writes to the
// device through the model, every pane that shows the component shows the device's new value
// without being selected again, and a component that goes leaves no pane that could write to
// it.
#include <Qsci/qsciscintillabase.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>

#include "app/main_frame.h"
#include "app/settings_keys.h"
#include "authoring/dlg_expression_panel.h"
#include "authoring/dlg_script_editor.h"
#include "browser/component_tree.h"
#include "browser/property_view_bar.h"
#include "devsim/device.h"
#include "kvsh_vocab.h"
#include "model/device_model.h"
#include "model/live_values.h"
#include "ui/commands.h"
#include "ui/frame_notifier.h"
#include "ui/tests/test_support.h"

namespace {
const QString kArea = QStringLiteral(KVS_ATTR_AREA);

LinkParams Udp() {
    LinkParams p;
    p.way = LinkWay::Udp;
    p.address = {127, 0, 0, 1};
    return p;
}
}  // namespace

class PanesModelTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        QSettings(QString::fromUtf8(SettingsKey::kOrganization),
                  QString::fromUtf8(SettingsKey::kApplication))
            .clear();
        dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        KVSGetKey(dev->Key().c_str());
        service = std::make_unique<CRecordingService>();
        frame = std::make_unique<CMainFrame>();
        frame->SetSettleDelay(0);
        grid = frame->PropertyBar()->findChild<CPropertyViewBar*>();
        QVERIFY(grid);
        QVERIFY(frame->ConnectWith(Udp()));
    }
    void cleanup() {
        frame.reset();
        service.reset();
        dev.reset();
    }

    void aMovedBoxShowsItsNewAreaInTheGrid() {
        Select("定时器-5");
        QVERIFY(!Shown(kArea).isEmpty());
        // Through the model, and through the device past it as the diagram view writes.
        const QString moves[] = {QStringLiteral("4,(100,300),(220,360),"),
                                 QStringLiteral("4,(140,300),(260,360),")};
        QVERIFY(frame->Model().WriteValue("定时器-5", kArea, moves[0]).Ok());
        QCOMPARE(Shown(kArea), moves[0]);
        QVERIFY(frame->Model().Device().SetAttributeVal("定时器-5", kArea, moves[1]).Ok());
        QCOMPARE(Shown(kArea), moves[1]);
        QVERIFY(!grid->Model()->Row(grid->Model()->RowOf(kArea))->IsModified());
        QCOMPARE(Value("定时器-5", KVS_ATTR_AREA), moves[1].toStdString());
    }

    void aDeletedComponentLeavesEveryPaneThatShowedIt() {
        enum class By { Model, DevicePastTheModel, ElsewhereSeenByATreeRead };
        struct Case {
            const char* shown;  // a component or one of its slots
            const char* deleted;
            By by;
        } cases[] = {
            {"开关-1", "开关-1", By::Model},
            {"与门-1:输入1", "与门-1", By::Model},
            {"定时器-5", "定时器-5", By::DevicePastTheModel},  // the diagram view's way
            {"计数器-1", "计数器-1", By::ElsewhereSeenByATreeRead},
        };
        for (const Case& c : cases) {
            Select(c.shown);
            QVERIFY(grid->Model()->rowCount() > 0);
            QVERIFY(frame->Tree()->InstanceList().contains(QString(c.deleted) + ";"));
            switch (c.by) {
                case By::Model:
                    QVERIFY(frame->Model().DeleteComponent(c.deleted).Ok());
                    break;
                case By::DevicePastTheModel:
                    QVERIFY(frame->Model().Device().DelComponent(c.deleted).Ok());
                    break;
                case By::ElsewhereSeenByATreeRead:
                    QVERIFY(dev->DeleteComponent(c.deleted));
                    frame->Notifier().RequestTreeRefresh();
                    QCoreApplication::processEvents();
                    break;
            }
            QCOMPARE(grid->Model()->rowCount(), 0);  // nothing left to write to
            QCOMPARE(grid->CurrentComponent(), QString());
            QCOMPARE(frame->PropertyBar()->windowTitle(), QStringLiteral("属性    "));
            QVERIFY(!frame->Tree()->InstanceList().contains(QString(c.deleted) + ";"));
        }
    }

    void aLinkMadeShowsInLinkToOutputAtOnce() {
        Select("与门-1:输入2");
        QCOMPARE(Shown(kLinkRowName), QStringLiteral("开关-1:输出"));
        QVERIFY(frame->Model().WriteLink("与门-1", "输入2", QString()).Ok());
        QCOMPARE(Shown(kLinkRowName), QString());
        QVERIFY(frame->Model().WriteLink("与门-1", "输入2", "定时器-5:输出").Ok());
        QCOMPARE(Shown(kLinkRowName), QStringLiteral("定时器-5:输出"));
        // The diagram view links through the device past the model.
        QVERIFY(frame->Model().Device().SetAttributeLink("与门-1", "输入2", "开关-1:输出").Ok());
        QCOMPARE(Shown(kLinkRowName), QStringLiteral("开关-1:输出"));
    }

    void theExpressionPanelsAddShowsInTheGrid() {
        Select("表达式运算-1");
        CDlgExpressionPanel panel(frame->Model(), "表达式运算-1", &frame->Notifier());
        QVERIFY(panel.Load());
        panel.findChild<QLineEdit*>("aliasEdit")->setText("三数之和");
        panel.findChild<QPlainTextEdit*>("expressionEdit")->setPlainText("x1+x2+x3");
        panel.findChild<QLineEdit*>("inputCountEdit")->setText("3");
        panel.Add();
        QCOMPARE(Shown(KVS_ATTR_COMMENT), QStringLiteral("三数之和"));
        QCOMPARE(Shown(KVS_ATTR_EXPRESSION), QStringLiteral("x1+x2+x3"));
        QCOMPARE(Shown(KVS_ATTR_INPUT_COUNT), QStringLiteral("3"));
    }

    void aScriptDownloadShowsTheNewCompileReportAndAttributesInTheGrid() {
        Select("用户自定义组件-1");
        const QString before = Shown(KVS_ATTR_COMPILE_REPORT);
        CDlgScriptEditor editor(frame->Model(), "用户自定义组件-1", &frame->Notifier());
        QVERIFY(editor.Load());
        const QByteArray script =
            "input 计数\noutput 超限\nattr 上限 = 7\nattr 下限 = 2\n超限 = 计数 > 上限\n";
        editor.Editor()->SendScintilla(QsciScintillaBase::SCI_SETTEXT, script.constData());
        editor.Compile();
        QVERIFY(editor.Result().startsWith(QStringLiteral("编译成功")));
        QVERIFY(editor.Result() != before);
        // The script declared attributes: the rows are rebuilt around them.
        QTRY_COMPARE(Shown(KVS_ATTR_COMPILE_REPORT), editor.Result());
        QCOMPARE(Shown("上限"), QStringLiteral("7"));
        QCOMPARE(Shown("下限"), QStringLiteral("2"));
    }

    void theRunningStateAgreesEverywhere() {
        Select("组件管理器");
        QCOMPARE(Shown(KVS_ATTR_RUN_STATE), QStringLiteral("False"));
        frame->Execute(ID_RUN);
        QVERIFY(frame->IsRunning());
        QCOMPARE(Shown(KVS_ATTR_RUN_STATE), QStringLiteral("True"));
        QVERIFY(frame->Action(ID_STOP)->isEnabled());
        // The script editor asks the same model.
        CDlgScriptEditor editor(frame->Model(), "用户自定义组件-1", &frame->Notifier());
        editor.Load();
        editor.Compile();
        QCOMPARE(service->informs, QStringList({"请停止工程，然后再修改程序!"}));
        // Stopped from the grid: the frame's commands follow.
        const int row = grid->Model()->RowOf(KVS_ATTR_RUN_STATE);
        QVERIFY(grid->Model()->setData(grid->Model()->index(row, CPropertyModel::kValueColumn),
                                       "False", Qt::EditRole));
        QVERIFY(!dev->Running());
        QVERIFY(!frame->IsRunning());
        QVERIFY(frame->Action(ID_RUN)->isEnabled());
        QVERIFY(!frame->Action(ID_STOP)->isEnabled());
    }

    void aMonitorEventShowsInTheGrid() {
        QVERIFY(dev->SetValue("组件管理器", "属性监控表", "开关-1.开关状态@change;"));
        Select("开关-1");
        QCOMPARE(Shown("开关状态"), QStringLiteral("True"));
        dev->SetValue("开关-1", "开关状态", "false");
        QTRY_COMPARE(Shown("开关状态"), QStringLiteral("False"));
    }

    void liveValuesFollowTheDeviceAtTheSlotsAndInTheGrid() {
        Select("定时器-5");
        QCOMPARE(Shown("定时周期_ms"), QStringLiteral("100"));
        frame->resize(1280, 800);  // the demo's boxes in view
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        frame->LiveValuesAction()->trigger();
        CLiveValues* live = frame->LiveValues();
        QVERIFY(live->Active());
        // The view asks for the slots of its visible boxes; a change on the device reaches the
        // slot's value and the grid's row without any selection or read of the user's.
        QTRY_VERIFY(live->Names().contains("定时器-5.输出"));
        QTRY_VERIFY(live->Value("开关-1.输出") &&
                    live->Value("开关-1.输出")->state == TLiveValue::State::Known);
        QVERIFY(dev->SetValue("组件管理器", "运行状态", "true"));  // the switch drives its output
        QVERIFY(dev->SetValue("开关-1", "开关状态", "false"));
        QVERIFY(dev->SetValue("定时器-5", "定时周期_ms", "250"));
        QTRY_COMPARE(live->Value("开关-1.输出")->value, QStringLiteral("false"));
        QTRY_COMPARE(Shown("定时周期_ms"), QStringLiteral("250"));
        // Off: the refresh stops and the view draws no values.
        frame->LiveValuesAction()->trigger();
        QVERIFY(!live->Active());
    }

  private:
    // Selects as a pane would, and lets the frame carry it out.
    void Select(const QString& name) {
        frame->Notifier().RequestSelect(name);
        QCoreApplication::processEvents();
    }
    // The grid's value of a row ("<no row>" when the grid has none of that name).
    QString Shown(const QString& name) const {
        const int row = grid->Model()->RowOf(name);
        return row < 0 ? QStringLiteral("<no row>") : grid->Model()->Row(row)->Value();
    }
    std::string Value(const std::string& comp, const std::string& attr) const {
        std::string v;
        dev->GetValue(comp, attr, &v);
        return v;
    }

    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<CRecordingService> service;
    std::unique_ptr<CMainFrame> frame;
    CPropertyViewBar* grid = nullptr;
};

QTEST_MAIN(PanesModelTest)
#include "panes_model_test.moc"
