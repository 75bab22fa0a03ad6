// The script editor and the expression panel against the simulated controller in this
// process (UDP on loopback; the test runs in a private network namespace): the controller's
// compiler reports, the slots a script declares, and what a chosen prototype makes of the
// demo's expression component.
#include "device/device.h"

#include <Qsci/qsciscintillabase.h>

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "authoring/dlg_expression_panel.h"
#include "authoring/dlg_script_editor.h"
#include "devsim/device.h"
#include "frame_recorder.h"
#include "model/device_model.h"
#include "ui/tests/test_support.h"

namespace {
using Sci = QsciScintillaBase;

// GetValue's result is ignored, and v starts empty.
std::string Value(devsim::Device& dev, const std::string& comp, const std::string& attr) {
    std::string v;
    dev.GetValue(comp, attr, &v);
    return v;
}

// "r:name" for receive slots and "s:name" for send slots, in the device's order.
QStringList Slots(devsim::Device& dev, const std::string& comp) {
    // Role 1 entries become "r:" and role 3 entries become "s:". Attributes with any other role
    // are left out.
    QStringList out;
    for (const devsim::AttrInfo& a : dev.Attributes(comp))
        if (a.role == 1 || a.role == 3)
            out << QString(a.role == 1 ? "r:" : "s:") + QString::fromStdString(a.name);
    return out;
}

// Replaces the whole editor text directly, without going through the dialog's Load.
void SetText(Sci* e, const QString& text) {
    e->SendScintilla(Sci::SCI_SETTEXT, text.toUtf8().constData());
}
}  // namespace

class AuthoringDeviceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<CKvsDevice> device;
    std::unique_ptr<CDeviceModel> model;
    std::unique_ptr<CRecordingService> service;
    CFrameRecorder frame;

  private slots:
    // Each test gets a fresh demo controller on loopback port 30001, so one test's script or run
    // state cannot reach the next. KVSGetKey receives the simulated controller's key before the
    // device opens.
    void init() {
        dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        KVSGetKey(dev->Key().c_str());
        device = std::make_unique<CKvsDevice>();
        QVERIFY(device->OpenUdp({127, 0, 0, 1}));
        model = std::make_unique<CDeviceModel>(*device);
        service = std::make_unique<CRecordingService>();
        // Discards notifications left over from the previous test.
        frame.Take();
    }
    // The model holds a reference to the device, so it is reset before the device, and the
    // simulator goes last.
    void cleanup() {
        device->Close();
        model.reset();
        device.reset();
        service.reset();
        dev.reset();
    }

    void aCompileReportsTheFailingLineAndAGoodScriptDeclaresTheSlots() {
        const QString comp = "用户自定义组件-1";
        CDlgScriptEditor dlg(*model, comp, &frame);
        QVERIFY(dlg.Load());
        SetText(dlg.Editor(), "input a\noutput y\ny = a +\n");
        dlg.Compile();
        QVERIFY2(dlg.Result().startsWith("编译失败") && dlg.Result().contains("第3行"),
                 qPrintable(dlg.Result()));
        // The line the controller names carries the editor's mark.
        const unsigned long mask = 1UL << CDlgScriptEditor::kErrorMarker;
        QCOMPARE(dlg.Editor()->SendScintilla(Sci::SCI_MARKERNEXT, 0UL, mask), 2L);
        // A failed compile leaves the demo's original slots in place.
        QCOMPARE(Slots(*dev, comp.toStdString()), QStringList({"r:计数", "s:超限"}));

        SetText(dlg.Editor(), "// 两路加权\ninput p, q\noutput s\nattr k = 3\ns = p * k + q\n");
        dlg.Compile();
        QCOMPARE(dlg.Result(), QStringLiteral("编译成功: 输入2个, 输出1个, 属性1个, 引用0个"));
        QCOMPARE(dlg.Editor()->SendScintilla(Sci::SCI_MARKERNEXT, 0UL, mask), -1L);
        // The successful script's inputs and output replace the slots, in the order they are
        // declared.
        QCOMPARE(Slots(*dev, comp.toStdString()), QStringList({"r:p", "r:q", "s:s"}));
        // There is one notification per Compile, and the failed one counts.
        QCOMPARE(frame.Take(), QStringList({"changed " + comp, "changed " + comp}));
        // Neither compile raised a message.
        QVERIFY(service->informs.isEmpty());
    }

    void aRunningControllerKeepsItsScript() {
        const std::string before = Value(*dev, "用户自定义组件-1", "脚本代码");
        // With the project running, Compile stops at the run-state check.
        dev->SetValue("组件管理器", "运行状态", "true");
        CDlgScriptEditor dlg(*model, "用户自定义组件-1", &frame);
        QVERIFY(dlg.Load());
        SetText(dlg.Editor(), "output z\n");
        dlg.Compile();
        QCOMPARE(service->informs, QStringList({"请停止工程，然后再修改程序!"}));
        // The device's script is still what it was before the dialog opened.
        QCOMPARE(Value(*dev, "用户自定义组件-1", "脚本代码"), before);
    }

    void aChosenPrototypeReconfiguresTheExpressionComponent() {
        const QString old = QDir::currentPath();
        // The panel captures the catalogue path when it is constructed, so the working directory
        // needs to point at the sources only during construction.
        QDir::setCurrent(QStringLiteral(KVS_SOURCE_DIR));
        CDlgExpressionPanel panel(*model, "表达式运算-1", &frame);
        QDir::setCurrent(old);
        QVERIFY(panel.Load());
        auto* tree = panel.findChild<QTreeWidget*>("catalogTree");
        // Opening selects the prototype that matches the demo's expression, while the alias box
        // shows the component's own comment.
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("加权叠加"));
        QCOMPARE(panel.findChild<QLineEdit*>("aliasEdit")->text(), QStringLiteral("计数×2+波形"));
        QVERIFY(QFile::exists(panel.PicturePath()));

        tree->setCurrentItem(tree->findItems("区间判断", Qt::MatchExactly | Qt::MatchRecursive)[0]);
        panel.Add();
        QCOMPARE(Value(*dev, "表达式运算-1", "输入槽位个数"), std::string("3"));
        QCOMPARE(Value(*dev, "表达式运算-1", "运算表达式"), std::string("x1>=x2&&x1<=x3"));
        QCOMPARE(Value(*dev, "表达式运算-1", "用户注释"), std::string("区间判断"));
        // Writing a new expression leaves 运算状态 empty on the simulator.
        QCOMPARE(Value(*dev, "表达式运算-1", "运算状态"), std::string());
        QCOMPARE(Slots(*dev, "表达式运算-1"),
                 QStringList({"r:输入1", "r:输入2", "r:输入3", "s:输出"}));
        // Add sends exactly one notification for its three writes.
        QCOMPARE(frame.Take(), QStringList({"changed 表达式运算-1"}));
    }
};

QTEST_MAIN(AuthoringDeviceTest)
#include "device_test.moc"
