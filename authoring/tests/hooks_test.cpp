// The entry points the diagram view and the frame call: which dialog runs for a component,
// and which topics F1 and the help command ask for.
#include <QDir>
#include <QTest>

#include "authoring/authoring_hooks.h"
#include "authoring/help_index.h"
#include "device/fake_device.h"
#include "model/device_model.h"
#include "ui/tests/test_support.h"

namespace {
// Keeps only the address of each topic asked for, ignoring the first argument, so the test can
// compare the pages requested without showing a viewer.
class CRecordingViewer : public IHelpViewer {
  public:
    void ShowTopic(const QString&, const QString& address) override { requests << address; }
    QStringList requests;
};
}  // namespace

class HooksTest : public QObject {
    Q_OBJECT
  private slots:
    // With an answering device, each Open call shows its dialog and the recording service lists
    // them in call order; once the device answers nothing, the expression panel is not opened at
    // all.
    void theDoubleClickedComponentGetsItsDialog() {
        CRecordingService service;
        CFakeDevice device;
        device.SetValue("用户自定义组件-1", "脚本代码", "x = 1");
        CDeviceModel model(device);
        CAuthoringHooks hooks(model, nullptr);
        hooks.OpenScriptEditor(nullptr, "用户自定义组件-1");
        hooks.OpenExpressionPanel(nullptr, "表达式运算-1");
        QCOMPARE(service.dialogs, QStringList({"CDlgScriptEditor", "CDlgExpressionPanel"}));

        device.FallSilentAfter(0);  // a silent device: no panel to configure
        service.dialogs.clear();
        hooks.OpenExpressionPanel(nullptr, "表达式运算-1");
        QVERIFY(service.dialogs.isEmpty());
    }

    // The working directory is switched to the source tree for the help lookups and restored
    // before the comparison.
    void helpKeysOpenTheShippedManualsTopics() {
        const QString old = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(KVS_SOURCE_DIR));
        CFakeDevice device;
        CRecordingViewer viewer;
        CDeviceModel model(device);
        CAuthoringHooks hooks(model, nullptr, &viewer);
        hooks.OpenHelpHome();
        hooks.OpenHelpTopic("定时器-5");
        hooks.OpenHelpTopic("表达式运算-1:输入2");
        hooks.OpenHelpTopic("组件管理器");
        QDir::setCurrent(old);
        // Four calls give three addresses: the instance suffix and the ":输入2" part still lead to
        // the type's page, and "组件管理器" asks for nothing.
        QCOMPARE(viewer.requests, QStringList({"index.html", "timer.html", "expression.html"}));
    }
};

QTEST_MAIN(HooksTest)
#include "hooks_test.moc"
