// The main frame against the simulated controller in this process (UDP on loopback, run in a
// private network namespace): the connect flow and its failures, the enable rules in each
// state, the device commands, the slot dialog, and device messages in the output pane.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/main_frame.h"
#include "app/output_bar.h"
#include "browser/component_tree.h"
#include "browser/property_view_bar.h"
#include "devsim/device.h"
#include "devsim/usb_controller.h"
#include "diagram/korvessa_view.h"
#include "maintenance/dlg_dev_sel.h"
#include "maintenance/dlg_slot_sel.h"
#include "ui/commands.h"
#include "ui/frame_notifier.h"
#include "ui/ip_address_edit.h"
#include "ui/tests/test_support.h"

namespace {
// The component whose attributes carry the device-wide state these tests set and read through the
// simulator: the running flag, the property monitor table and the restart trigger. The tree does
// not list it as an instance.
const std::string kManager = "组件管理器";

// Only the way and the address are set; every other field keeps LinkParams' defaults.
// eachWaysOpenFailureShowsItsMessage expects this link's open to fail while port 30000 is bound by
// another socket, so opening it uses that local port.
LinkParams Udp() {
    LinkParams p;
    p.way = LinkWay::Udp;
    p.address = {127, 0, 0, 1};
    return p;
}

// Returns the output pane's texts in row order. Row 0 is the newest line, as
// monitorEventsArriveInTheOutputPaneNewestFirst checks. Callers therefore use value(0) for the
// latest message, and filter or count to see how often a message appeared.
QStringList OutputTexts(CMainFrame& frame) {
    QStringList texts;
    COutputModel* lines = frame.OutputBar()->Model();
    for (int i = 0; i < lines->rowCount(); ++i) texts << lines->Line(i).text;
    return texts;
}

// Reads an attribute straight from the simulator, bypassing the frame's link. The status of
// GetValue is ignored, so a missing component or attribute gives an empty string rather than a
// failure.
std::string Value(devsim::Device& dev, const std::string& comp, const std::string& attr) {
    std::string v;
    dev.GetValue(comp, attr, &v);
    return v;
}
}  // namespace

// Each test starts from a fresh demo simulator, recording service and main frame, all built in
// init. cleanup tears them down in a fixed order so that no link outlives the simulator it talks
// to.
class FrameDeviceTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        QSettings(QString::fromUtf8(SettingsKey::kOrganization), "Korvessa").clear();
        dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        KVSGetKey(dev->Key().c_str());
        service = std::make_unique<CRecordingService>();
        frame = std::make_unique<CMainFrame>();
    }
    // The simulator is destroyed last, after every object that could still send it a request.
    void cleanup() {
        frame.reset();  // closes the link first
        service.reset();
        dev.reset();
    }

    // The running flag is set only in the simulator, so IsRunning can turn true only if the
    // connect flow read it from the device. The dialog callback fills in the connect dialog as a
    // user would, then accepts it.
    void connectThroughTheDialogReadsTheTreeAndTheRunningState() {
        dev->SetValue(kManager, "运行状态", "true");
        service->onDialog = [](QDialog& d) {
            auto& dlg = static_cast<CDlgDevSel&>(d);
            dlg.SelectWay(LinkWay::Udp);
            dlg.SetAddress({127, 0, 0, 1});
            dlg.accept();
            return dlg.result();
        };
        frame->Execute(ID_CONNECT);
        QCOMPARE(service->dialogs, QStringList({"CDlgDevSel"}));
        QVERIFY(service->informs.isEmpty());
        QVERIFY(frame->IsConnected());
        QVERIFY(frame->IsRunning());
        // The tree lists every instance the device holds, under its type.
        QStringList expected;
        // The expected list comes from the simulator's own component list, minus the manager.
        for (const std::string& c : dev->ListComponents())
            if (c != kManager) expected << QString::fromStdString(c);
        // InstanceList ends every name with ';', so SkipEmptyParts drops the empty piece after the
        // last one. Both lists are sorted because the tree groups instances under their types, so
        // its order need not match the device's.
        QStringList listed = frame->Tree()->InstanceList().split(';', Qt::SkipEmptyParts);
        std::sort(expected.begin(), expected.end());
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, expected);
        // The analyzer bar must be shown for the frame once a connection succeeds.
        QVERIFY(frame->AnalyzerBar()->isVisibleTo(frame.get()));
    }

    void theDialogComesBackWithTheLastConnectionThatWorked() {
        // The callback records what the dialog offered (the way as its enum value and the address
        // text) before overriding both with UDP and the given address. It captures address and the
        // out-pointer by value, so it stays valid after connectTo returns.
        auto connectTo = [&](std::array<uint8_t, 4> address, QString* offered) {
            service->onDialog = [address, offered](QDialog& d) {
                auto& dlg = static_cast<CDlgDevSel&>(d);
                *offered =
                    QStringLiteral("%1 %2").arg(int(dlg.Way())).arg(dlg.AddressControl()->Text());
                dlg.SelectWay(LinkWay::Udp);
                dlg.SetAddress(address);
                dlg.accept();
                return dlg.result();
            };
            frame->Execute(ID_CONNECT);
        };
        QString offered;
        connectTo({127, 0, 0, 1}, &offered);
        QCOMPARE(offered, QStringLiteral("0 192.168.1.10"));  // the defaults, the first time
        QVERIFY(frame->IsConnected());
        service->answers = {true};
        // The queued true answers the disconnect question.
        frame->Execute(ID_DISCONNECT);

        // A connection that fails (nothing answers there) is not offered again.
        frame->Device().SetRequestWait(300);
        connectTo({127, 0, 0, 2}, &offered);
        QCOMPARE(offered, QStringLiteral("2 127.0.0.1"));
        QVERIFY(!frame->IsConnected());
        connectTo({127, 0, 0, 1}, &offered);
        QCOMPARE(offered, QStringLiteral("2 127.0.0.1"));
        QVERIFY(frame->IsConnected());
    }

    // A rejected dialog leaves the frame disconnected. The library call returning false shows that
    // no library connection was opened behind the frame either.
    void cancellingTheDialogOpensNothing() {
        service->onDialog = [](QDialog&) { return int(QDialog::Rejected); };
        frame->Execute(ID_CONNECT);
        QVERIFY(!frame->IsConnected());
        QVERIFY(!KVS_GetAttrVal(ToGbk(QStringLiteral("组件管理器")).constData(),
                                ToGbk(QStringLiteral("运行状态")).constData()));
    }

    // Each of the three ways fails at open: serial through a path that does not exist, USB through
    // an index beyond any controller, and UDP because a socket of the test's own holds port 30000.
    void eachWaysOpenFailureShowsItsMessage() {
        // Port 30000 taken: the UDP link cannot be opened.
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(30000);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // Binding INADDR_ANY on 30000 makes the frame's own UDP bind on that port collide.
        QCOMPARE(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

        LinkParams serial;
        serial.way = LinkWay::Serial;
        serial.linkText = QStringLiteral("/nonexistent/tty:115200-8-1-无校验");
        LinkParams usb;
        usb.way = LinkWay::Usb;
        usb.deviceIndex = 99;
        // The three ways are tried in this order, and the expected messages below follow the same
        // order, one per failed open.
        for (const LinkParams& p : {serial, usb, Udp()}) QVERIFY(!frame->ConnectWith(p));
        ::close(s);
        QCOMPARE(service->informs,
                 QStringList({"初始化串口出错！", "初始化USB口出错！", "初始化UDP口出错！"}));
        // After all three failures the connect command must still be offered again.
        QVERIFY(!frame->IsConnected());
        QVERIFY(frame->Action(ID_CONNECT)->isEnabled());
    }

    // The wait is shortened and the simulator silenced, so the first tree request after the link
    // opens times out.
    void aTreeRequestWithoutAnswerLeavesTheFrameDisconnected() {
        frame->Device().SetRequestWait(500);  // the connection's own wait, not the default 10 s
        devsim::Faults silent;
        silent.silent = true;
        dev->SetFaults(silent);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!frame->ConnectWith(Udp()));  // one time-out, no more
        // With a 500 ms wait, anything under 1000 ms means a single time-out; a retry would take
        // at least another 500 ms.
        QVERIFY(clock.elapsed() < 2 * 500);
        QVERIFY(service->informs.isEmpty());  // the library reports the time-out itself
        // The status bar says why nothing happened, for a while (a silent controller on UDP
        // may hold another key).
        QCOMPARE(frame->statusBar()->currentMessage(),
                 QString::fromUtf8(CMainFrame::kNoAnswerKeyHint));
        QVERIFY(!frame->IsConnected());
        QVERIFY(frame->Action(ID_CONNECT)->isEnabled());
        QVERIFY(!frame->Action(ID_DISCONNECT)->isEnabled());
        // No partial tree is left behind by the failed read.
        QCOMPARE(frame->Tree()->topLevelItemCount(), 0);
        // The link stayed open: once the device answers again, connecting succeeds.
        dev->SetFaults({});
        // Default-constructed Faults turn the faults off again.
        QVERIFY(frame->ConnectWith(Udp()));
    }

    // A key that differs from the simulator's makes every frame be dropped, so the failure looks
    // exactly like silence on the wire.
    void aControllerWithAnotherKeyIsNamedAsSuchAfterAShortWait() {
        // The simulator drops every frame made with another key, as a controller does.
        KVSGetKey("11111111");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!frame->ConnectWith(Udp()));
        // The first request's own wait, not the ordinary 10 s (which stays for later requests).
        QVERIFY2(clock.elapsed() < CMainFrame::kFirstRequestWaitMs + 1000,
                 qPrintable(QString::number(clock.elapsed())));
        // The shortened wait applies only to the first request; the ordinary 10000 ms wait is
        // restored for later ones.
        QCOMPARE(frame->Device().RequestWait(), 10000);
        const QString hint = QString::fromUtf8(CMainFrame::kNoAnswerKeyHint);
        QCOMPARE(frame->statusBar()->currentMessage(), hint);
        // QTRY_COMPARE keeps processing events while it polls, since the pane line can arrive
        // after ConnectWith returns. Counting with filter shows the hint and the no-answer message
        // each appear exactly once.
        auto reports = [&](const QString& text) { return OutputTexts(*frame).filter(text).size(); };
        QTRY_COMPARE(reports(QStringLiteral("连接下位机: ") + hint), 1);
        QCOMPARE(reports(QStringLiteral("下位机无应答")), 1);  // said once, nothing else
        QVERIFY(!frame->IsConnected());

        // The right key: the same link answers.
        KVSGetKey(dev->Key().c_str());
        QVERIFY(frame->ConnectWith(Udp()));
    }

    // A wait of 400 ms makes the timing bound below distinguish one full wait from two.
    void aDeviceFallingSilentHalfwayCostsOneWaitReportedOnce() {
        const int wait = 400;
        frame->Device().SetRequestWait(wait);
        // The view loads its diagram from the device, which falls silent just then; the strip
        // and the running state come after it in the same operation.
        struct View : IDiagramView {
            std::function<void()> onLoad;
            void ClearDiagram() override {}
            void LoadDiagram(const QString&) override { onLoad(); }
            bool SelectItemByName(const QString&) override { return true; }
            bool HasItem(const QString&) override { return false; }
            bool DeleteItem(const QString&) override { return false; }
        } view;
        // Records the status of its own request. That request comes after the time-out, within the
        // same operation.
        struct Strip : ISamplingStrip {
            CDevice* device = nullptr;
            DeviceStatus seen;
            void RefreshSampling() override {
                seen = device->GetAttrVal(QStringLiteral("组件管理器"), QStringLiteral("启动采样"));
            }
        } strip;
        strip.device = &frame->Device();
        devsim::Faults silent;
        silent.silent = true;
        view.onLoad = [&] {
            dev->SetFaults(silent);
            frame->Device().GetAttrVal(QStringLiteral("开关-1"), QStringLiteral("开关状态"));
        };
        frame->AttachView(&view);
        frame->AttachStrip(&strip);
        auto reports = [&](const QString& line) { return OutputTexts(*frame).count(line); };

        QElapsedTimer clock;
        clock.start();
        frame->ConnectWith(Udp());
        // A total under 800 ms (two waits) means only the request inside LoadDiagram waited the
        // full 400 ms. The strip's later request still came back as NoAnswer, without a second
        // full wait.
        QVERIFY2(clock.elapsed() < 2 * wait, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(strip.seen.NoAnswer());
        QVERIFY(!frame->IsRunning());  // no reply counts as not running
        // The time-out is reported once, under the connect prefix, even though two requests went
        // unanswered.
        QTRY_COMPARE(reports(QStringLiteral("连接下位机: 下位机无应答")), 1);

        // Reload after a download: the same, and no success is announced.
        dev->SetFaults({});
        // The project file holds the simulator's current export in GBK, which makes it a valid
        // configuration to download.
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("p.kvs"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ToGbk(QString::fromStdString(dev->ExportConfig())));
        f.close();
        clock.restart();
        frame->OpenDocumentFile(path);
        QVERIFY2(clock.elapsed() < 2 * wait, qPrintable(QString::number(clock.elapsed())));
        // When the reload after the download goes unanswered, the success message is withheld.
        QVERIFY(!service->informs.contains(QStringLiteral("下位机载新的配置成功!")));
        QTRY_COMPARE(reports(QStringLiteral("装载配置: 下位机无应答")), 1);
        // view and strip are locals of this function while the frame lives on until cleanup, so
        // both are detached before they go out of scope.
        frame->AttachView(nullptr);
        frame->AttachStrip(nullptr);
    }

    // The running flag is set in the simulator before connecting, so the frame reads it as
    // running.
    void restartReadsTheRunningStateOnceTheDeviceAnswers() {
        dev->SetValue(kManager, "运行状态", "true");
        QVERIFY(frame->ConnectWith(Udp()));
        QVERIFY(frame->IsRunning());
        // The queued true confirms the restart question.
        service->answers = {true};
        frame->Execute(ID_RESTART);
        QVERIFY(!dev->Running());
        QVERIFY(!frame->IsRunning());  // the device came back stopped: run is possible again
        QVERIFY(frame->Action(ID_RUN)->isEnabled());

        // A device that does not answer within one wait leaves the flag as it was.
        frame->Execute(ID_RUN);
        frame->Device().SetRequestWait(300);
        devsim::Faults silent;
        silent.silent = true;
        dev->SetFaults(silent);
        service->answers = {true};
        frame->Execute(ID_RESTART);
        QVERIFY(frame->IsRunning());
    }

    void serialWayConnectsThroughATypedPath() {
        std::string error;
        // The pty path carries the process id, so concurrent runs in the same temp folder do not
        // collide. StartPty returns an empty string on failure and fills error.
        QString tty = QDir::temp().filePath(QStringLiteral("kvs-frame-tty-%1").arg(::getpid()));
        QVERIFY2(!dev->StartPty(tty.toStdString(), &error).empty(), error.c_str());
        service->onDialog = [&](QDialog& d) {
            auto& dlg = static_cast<CDlgDevSel&>(d);
            dlg.SelectWay(LinkWay::Serial);
            // The port is typed into the editable port list rather than picked from it.
            dlg.PortList()->setEditText(tty);
            dlg.accept();
            return dlg.result();
        };
        frame->Execute(ID_CONNECT);
        QVERIFY2(frame->IsConnected(), qPrintable(service->informs.join(',')));
        // The typed path gets the default line settings appended, and the result is stored as the
        // link text.
        QCOMPARE(frame->Link().linkText, tty + QStringLiteral(":115200-8-1-无校验"));
        QVERIFY(frame->Tree()->InstanceList().contains(QStringLiteral("定时器-5;")));
    }

    void usbWayListsTheControllersAndOpensTheChosenOne() {
        // Two simulated USB controllers; the second holds a counter the first lacks.
        auto second = devsim::Device::CreateEmpty();
        // The counter exists only on the second controller, so the tree's contents show which
        // controller was opened.
        std::string counter = second->AddComponent("计数器");
        QString base = QDir::temp().filePath(QStringLiteral("kvs-frame-usb-%1").arg(::getpid()));
        // Both controllers are locals, so the frame has to be reset before the function returns.
        devsim::UsbController usb0(*dev, (base + "-0").toStdString());
        devsim::UsbController usb1(*second, (base + "-1").toStdString());
        QVERIFY(usb0.Plug());
        QVERIFY(usb1.Plug());
        // The variable lists both simulated controller paths, joined by ':'. It is set before the
        // dialog enumerates USB controllers and unset right after, so later tests see no simulated
        // USB.
        qputenv("KVSH_USB_SIM", (base + "-0:" + base + "-1").toUtf8());
        QStringList listed;
        service->onDialog = [&](QDialog& d) {
            auto& dlg = static_cast<CDlgDevSel&>(d);
            for (int i = 0; i < dlg.UsbList()->count(); ++i) listed << dlg.UsbList()->itemText(i);
            // Rejecting unless the dialog opened on USB makes the test fail early, if the dialog
            // does not open on that way.
            if (dlg.Way() != LinkWay::Usb) return int(QDialog::Rejected);  // opens on USB
            // Index 1 selects the second controller in the dialog's list.
            dlg.UsbList()->setCurrentIndex(1);
            dlg.accept();
            return dlg.result();
        };
        frame->Execute(ID_CONNECT);
        qunsetenv("KVSH_USB_SIM");
        QCOMPARE(listed, QStringList({"Index 0", "Index 1"}));
        QVERIFY2(frame->IsConnected(), qPrintable(service->informs.join(',')));
        QCOMPARE(frame->Link().deviceIndex, 1);
        // The tree holds only the second controller's counter, so the chosen index was opened and
        // not the first.
        QCOMPARE(frame->Tree()->InstanceList(), QString::fromStdString(counter) + ";");
        frame.reset();  // the link goes before the controllers
    }

    void projectFilesSaveTheDeviceTextAndOpenItBack() {
        QVERIFY(frame->ConnectWith(Udp()));
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("工程.kvs"));
        service->fileToSave = path;
        frame->Execute(ID_FILE_SAVE);
        // takeFirst removes the save message, so the exact comparison after the open sees only
        // what the open reported.
        QCOMPARE(service->informs.takeFirst(), QStringLiteral("保存当前下位机配置成功！"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QByteArray text = saved.readAll();
        // The file holds the device's text exactly, with no header or terminator added.
        QCOMPARE(text, ToGbk(QString::fromStdString(dev->ExportConfig())));  // exactly the text
        QVERIFY(frame->windowTitle().startsWith(QStringLiteral("工程.kvs")));
        QCOMPARE(frame->RecentFiles().value(0), QFileInfo(path).absoluteFilePath());

        // Change the device, then open the project: the device gets the file's configuration
        // back and the tree follows.
        std::string added = dev->AddComponent("数值常量");
        QVERIFY(!added.empty());
        service->fileToOpen = path;
        // Only the dialog that shows the device change is accepted; any other dialog would be
        // rejected and stop the open.
        service->onDialog = [](QDialog& d) {  // the change is shown first: go on
            return d.windowTitle() == "下位机已被修改" ? int(QDialog::Accepted)
                                                       : int(QDialog::Rejected);
        };
        frame->Execute(ID_FILE_OPEN);
        QCOMPARE(service->dialogs, QStringList({"snapshotDiffDialog"}));
        QCOMPARE(service->informs, QStringList({"下位机载新的配置成功!"}));
        std::vector<std::string> names = dev->ListComponents();
        // Downloading the file's configuration removed the component added after the save.
        QVERIFY(std::find(names.begin(), names.end(), added) == names.end());
        QVERIFY(!frame->Tree()->InstanceList().contains(QString::fromStdString(added)));
        QCOMPARE(frame->PropertyBar()->windowTitle(), QStringLiteral("属性    "));
    }

    void aFailedSaveKeepsTheFileAndAFailedOpenSaysSo() {
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("old.kvs"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier content");
        }
        // Disconnected: opening (as from the command line) fails with the load message and the
        // title still names the file.
        frame->OpenDocumentFile(path);
        QCOMPARE(service->informs, QStringList({"下位机装载配置出错!"}));
        QVERIFY(frame->windowTitle().startsWith(QStringLiteral("old.kvs")));

        QVERIFY(frame->ConnectWith(Udp()));
        devsim::Faults bad;
        // malformed = 1 makes the simulator's answers unusable, so the upload that the save needs
        // fails.
        bad.malformed = 1;
        dev->SetFaults(bad);
        service->informs.clear();
        frame->SaveDocumentFile(path);
        QCOMPARE(service->informs, QStringList({"获取下位机配置出错，保存失败"}));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The failed save left the earlier content unchanged.
        QCOMPARE(f.readAll(), QByteArray("earlier content"));
    }

    void newProjectClearsTheDevice() {
        QVERIFY(frame->ConnectWith(Udp()));
        // Running first lets the test show that a new project also stops the device.
        frame->Execute(ID_RUN);
        service->answers = {true};  // yes, clear the device's configuration
        frame->Execute(ID_FILE_NEW);
        QCOMPARE(service->asks, QStringList({CKorvessaDoc::ClearQuestion()}));
        // A successful clear produces no message, only the clearing question.
        QVERIFY(service->informs.isEmpty());
        QVERIFY(!frame->IsRunning());
        QVERIFY(!dev->Running());
        QCOMPARE(frame->Tree()->InstanceList(), QString());
        QVERIFY(frame->windowTitle().startsWith(QStringLiteral("无标题")));

        // With unusable answers the clear fails, and it reports its own message.
        devsim::Faults bad;
        bad.malformed = 1;
        dev->SetFaults(bad);
        service->answers = {true};
        frame->Execute(ID_FILE_NEW);
        QCOMPARE(service->informs, QStringList({"清理当前工程配置失败!"}));
    }

    // Each row gives whether the command is enabled while disconnected, while connected and
    // stopped, and while connected and running.
    void enableRulesFollowTheTwoFlags() {
        struct Row {
            int id;
            bool disconnected, stopped, running;
        } rows[] = {
            {ID_CONNECT, true, false, false},       {ID_DISCONNECT, false, true, true},
            {ID_FILE_NEW, false, true, true},       {ID_FILE_OPEN, false, true, true},
            {ID_FILE_SAVE, false, true, true},      {ID_FILE_SAVE_AS, false, true, true},
            {ID_OPEN_WAVE, true, true, true},       {ID_APP_EXIT, true, true, true},
            {ID_SAVE_FLASH, false, true, true},     {ID_GLOBAL_SET, false, true, true},
            {ID_RESTART, false, true, true},        {ID_RUN, false, true, false},
            {ID_STOP, false, false, true},          {ID_EVENT_MONITOR, false, true, true},
            {ID_FIRMWARE, false, true, true},       {ID_BOOT, true, false, false},
            {ID_VIEW_STATUS_BAR, true, true, true}, {ID_CUSTOMIZE, true, true, true},
            {ID_LOOK_WIN2000, true, true, true},    {ID_LOOK_OFF2007_AQUA, true, true, true},
            {ID_APP_ABOUT, true, true, true},       {ID_HELP_DOC, true, true, true},
            {ID_TEST, false, true, true},
        };
        // The column is chosen through a pointer to a member of Row. The failure message names the
        // state and the command id, so a wrong row can be found.
        auto check = [&](const char* state, bool Row::*column) {
            for (const Row& r : rows)
                QVERIFY2(frame->Action(r.id)->isEnabled() == r.*column,
                         qPrintable(QStringLiteral("%1: command %2").arg(state).arg(r.id)));
        };
        check("disconnected", &Row::disconnected);
        // The demo device starts stopped, so the next check uses the stopped column.
        QVERIFY(frame->ConnectWith(Udp()));
        QVERIFY(!frame->IsRunning());
        check("connected, stopped", &Row::stopped);
        frame->Execute(ID_RUN);
        QVERIFY(dev->Running());
        check("connected, running", &Row::running);
        frame->Execute(ID_STOP);
        QVERIFY(!dev->Running());
        check("connected, stopped again", &Row::stopped);
        // The queued true confirms the disconnect question.
        service->answers = {true};
        frame->Execute(ID_DISCONNECT);
        check("disconnected again", &Row::disconnected);
    }

    // Every write fails here, yet run and stop still switch the frame's flag and the enabled
    // commands, and neither shows a message.
    void runAndStopSetTheFlagEvenWhenTheDeviceRefuses() {
        QVERIFY(frame->ConnectWith(Udp()));
        devsim::Faults bad;
        bad.malformed = 1;  // every answer is unusable: each write fails
        dev->SetFaults(bad);
        frame->Execute(ID_RUN);
        QVERIFY(frame->IsRunning());
        QVERIFY(frame->Action(ID_STOP)->isEnabled());
        frame->Execute(ID_STOP);
        QVERIFY(!frame->IsRunning());
        QVERIFY(frame->Action(ID_RUN)->isEnabled());
        QVERIFY(service->informs.isEmpty());
    }

    void disconnectAndRestartActOnlyOnYes() {
        QVERIFY(frame->ConnectWith(Udp()));
        // The running flag is set only in the simulator after connecting, so a restart that was
        // really sent shows up as the device no longer running.
        dev->SetValue(kManager, "运行状态", "true");

        // A false answer to the question means nothing is sent to the device.
        service->answers = {false};
        frame->Execute(ID_RESTART);
        QCOMPARE(service->asks.last(),
                 QStringLiteral("请确信要重启下位机，重启动后，本界面也需要退出!"));
        QVERIFY(dev->Running());  // nothing was sent
        service->answers = {true};
        frame->Execute(ID_RESTART);
        QVERIFY(!dev->Running());  // the device restarted (and stopped its work loop)
        QVERIFY(frame->IsConnected());
        // The restart produces a device message in the output pane, and the link stays connected.
        QTRY_VERIFY(OutputTexts(*frame).contains(QStringLiteral("KVS固件信息:  系统重新启动")));

        service->answers = {false};
        frame->Execute(ID_DISCONNECT);
        QCOMPARE(service->asks.last(), QStringLiteral("确信要断开下位机吗？"));
        QVERIFY(frame->IsConnected());
        service->answers = {true};
        frame->Execute(ID_DISCONNECT);
        QVERIFY(!frame->IsConnected());
        // The output pane keeps its lines after a disconnect.
        QVERIFY(frame->OutputBar()->Model()->rowCount() > 0);
        // A library read failing shows that the library connection was closed too.
        QVERIFY(!KVS_GetAttrVal(ToGbk(QStringLiteral("组件管理器")).constData(),
                                ToGbk(QStringLiteral("运行状态")).constData()));
        // Restart needs a controller: disabled, and carried out by no path.
        service->asks.clear();
        service->answers = {true};
        frame->Execute(ID_RESTART);
        QVERIFY(service->asks.isEmpty());
        QVERIFY(service->informs.isEmpty());
    }

    // The selection request names a component and one of its slots, separated by ':'. The tree
    // selects the component part. QTRY polls, since the request is handled through the event loop.
    void aSlotPickedInTheDiagramSelectsItsComponentInTheTree() {
        QVERIFY(frame->ConnectWith(Udp()));
        frame->Notifier().RequestSelect(QStringLiteral("与门-1:输入2"));
        QTRY_VERIFY(frame->Tree()->currentItem());
        QCOMPARE(frame->Tree()->currentItem()->text(0), QStringLiteral("与门-1"));
    }

    void afterADisconnectNothingOfTheOldControllerShowsAsLive() {
        QVERIFY(frame->ConnectWith(Udp()));
        auto* view = qobject_cast<CKorvessaView*>(frame->centralWidget());
        QVERIFY(view);
        // The property grid is found as a child of the property bar.
        auto* grid = frame->PropertyBar()->findChild<CPropertyViewBar*>();
        QVERIFY(grid);
        QVERIFY(!view->Items().empty());
        frame->Notifier().RequestSelect(QStringLiteral("与门-1"));
        // Selecting a component fills the grid. The notice over the diagram stays hidden while
        // connected.
        QTRY_COMPARE(grid->CurrentComponent(), QStringLiteral("与门-1"));
        QVERIFY(view->Notice()->isHidden());

        service->answers = {true};
        frame->Execute(ID_DISCONNECT);
        // The tree holds one inert "未连接" item; the diagram and the grid are empty.
        QCOMPARE(frame->Tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* only = frame->Tree()->topLevelItem(0);
        QCOMPARE(only->text(0), QStringLiteral("未连接"));
        // With no item flags the placeholder cannot be selected or activated.
        QVERIFY(only->flags() == Qt::NoItemFlags);
        QVERIFY(frame->Tree()->InstanceList().isEmpty());
        QVERIFY(view->Items().empty());
        QVERIFY(!view->Notice()->isHidden());
        QCOMPARE(view->NoticeLabel()->text(), QStringLiteral("未连接"));
        QVERIFY(view->ReloadButton()->isHidden());
        QVERIFY(grid->CurrentComponent().isEmpty());
        QCOMPARE(grid->Model()->rowCount(), 0);
        // Every command that needs a controller is disabled.
        for (const CommandInfo& info : CommandTable())
            if (info.rule == EnableRule::Connected || info.rule == EnableRule::ConnectedStopped ||
                info.rule == EnableRule::ConnectedRunning)
                QVERIFY2(!frame->Action(info.id)->isEnabled(), info.text);

        // Connected again: everything shows once more.
        QVERIFY(frame->ConnectWith(Udp()));
        // After a reconnect the tree, diagram and notice come back as before the disconnect.
        QVERIFY(frame->Tree()->topLevelItem(0)->childCount() > 0);
        QVERIFY(!view->Items().empty());
        QVERIFY(view->Notice()->isHidden());
    }

    void saveToFlashProposesTheBootSlotAndReportsTheResult() {
        QVERIFY(frame->ConnectWith(Udp()));
        // Make slot 2 the boot slot: write the startup parameters and restart the device.
        uint8_t slot = 0, device = 0, serial = 0;
        // Only slot is changed between the two calls; device, serial and params are passed back as
        // the first call left them.
        T_GLOAT_SET params{};
        QVERIFY(KVS_ConfigFile_Operate(4, &slot, &device, &serial, &params));
        slot = 2;
        QVERIFY(KVS_ConfigFile_Operate(5, &slot, &device, &serial, &params));
        // The restart written through the library makes the device start again, so slot 2 takes
        // effect as the boot slot before the dialog reads the slot state.
        QVERIFY(KVS_SetAttributeVal(ToGbk(QStringLiteral("组件管理器")).constData(),
                                    ToGbk(QStringLiteral("重新启动")).constData(), "true", true));

        QStringList lines;
        int row = -1;
        bool okEnabled = false;
        // The callback records the listed slot texts, the row the dialog proposes, and whether its
        // OK button is enabled. It then accepts without changing the selection.
        service->onDialog = [&](QDialog& d) {
            auto* list = d.findChild<QListWidget*>("slotList");
            for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
            row = list->currentRow();
            for (QPushButton* b : d.findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("确定")) okEnabled = b->isEnabled();
            d.accept();  // unchanged selection
            return d.result();
        };
        frame->Execute(ID_SAVE_FLASH);
        // Six slots are listed, and only slot 2 is marked as the boot slot.
        QCOMPARE(lines,
                 QStringList({"配置文件槽位0  ", "配置文件槽位1  ", "配置文件槽位2  (启动槽位)",
                              "配置文件槽位3  ", "配置文件槽位4  ", "配置文件槽位5  "}));
        // The proposed row is the boot slot, 2, not the first one.
        QCOMPARE(row, 2);
        QVERIFY(okEnabled);
        QCOMPARE(service->informs, QStringList({"保存配置文件到下位机Flash成功!"}));
        // Saved into the boot slot: a restart brings the same configuration back.
        std::vector<std::string> before = dev->ListComponents();
        // A restart triggered in the simulator reloads from the boot slot, and gives the same
        // components as before.
        dev->SetValue(kManager, "重新启动", "true");
        QVERIFY(dev->ListComponents() == before);

        // The save itself fails: its own message.
        service->informs.clear();
        // The fault is switched on inside the dialog, after the slot state was read, so only the
        // save itself fails.
        service->onDialog = [&](QDialog& d) {
            devsim::Faults bad;
            bad.malformed = 1;
            dev->SetFaults(bad);
            d.accept();
            return d.result();
        };
        frame->Execute(ID_SAVE_FLASH);
        QCOMPARE(service->informs, QStringList({"保存配置文件到下位机Flash失败!"}));

        // The slot state cannot be read: the list stays empty and nothing is saved.
        service->informs.clear();
        // The fault from the previous step is still on, so the slot state cannot be read.
        // Accepting with an empty list saves nothing and shows the read error.
        service->onDialog = [&](QDialog& d) {
            lines.clear();
            auto* list = d.findChild<QListWidget*>("slotList");
            for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
            d.accept();  // refused: nothing selected
            return d.result();
        };
        frame->Execute(ID_SAVE_FLASH);
        QVERIFY(lines.isEmpty());
        QCOMPARE(service->informs, QStringList({"读取全局配置错误!"}));

        // Cancel saves nothing and says nothing.
        dev->SetFaults({});
        service->informs.clear();
        service->onDialog = [](QDialog& d) {
            d.reject();
            return d.result();
        };
        frame->Execute(ID_SAVE_FLASH);
        QVERIFY(service->informs.isEmpty());
    }

    // Two runs make the command write both of its alternatives, one after the other.
    void testCommandAlternatesItsTwoWrites() {
        QVERIFY(frame->ConnectWith(Udp()));
        for (int use = 0; use < 2; ++use) {
            frame->Execute(ID_TEST);
            // TestToggle gives the state the last Execute wrote. The simulator's values are
            // compared against it: true with 1.0 and false with 2.0.
            bool on = CMainFrame::TestToggle();
            QCOMPARE(Value(*dev, "定时器-5", "启用定时器"), std::string(on ? "true" : "false"));
            QCOMPARE(std::stod(Value(*dev, "信号发生器-2", "启动频率_KHz")), on ? 1.0 : 2.0);
            QString line =
                on ? QStringLiteral("读取值:true;1;") : QStringLiteral("读取值:false;2;");
            // The newest pane line reports both values as read back, in the same order.
            QTRY_COMPARE(OutputTexts(*frame).value(0), line);
        }
    }

    void monitorEventsArriveInTheOutputPaneNewestFirst() {
        QVERIFY(frame->ConnectWith(Udp()));
        // Registering the attribute in the monitor table with a change trigger makes each later
        // change send an event.
        dev->SetValue(kManager, "属性监控表", "开关-1.开关状态@change;");
        // Two changes produce two events; the second ends up at row 0.
        dev->SetValue("开关-1", "开关状态", "false");
        dev->SetValue("开关-1", "开关状态", "true");
        // The pane already holds the connection's own lines, so wait for the newest event
        // itself rather than for a line count.
        QTRY_COMPARE(OutputTexts(*frame).value(0),
                     QStringLiteral("收到监控事件--属性名:开关-1.开关状态,当前值:true"));
        QStringList texts = OutputTexts(*frame);
        QCOMPARE(texts.value(1),
                 QStringLiteral("收到监控事件--属性名:开关-1.开关状态,当前值:false"));
        COutputModel* lines = frame->OutputBar()->Model();
        // Monitor events are shown at level 2, with an icon in the icon column.
        QCOMPARE(lines->Line(0).level, 2u);
        QVERIFY(!lines->data(lines->index(0, COutputModel::IconColumn), Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());
    }

    void aFloodOfMonitorEventsReachesThePaneInOrder() {
        QVERIFY(frame->ConnectWith(Udp()));
        QVERIFY(dev->SetEventFlood(5000, "计数器-1.计数值"));
        const QString prefix = QStringLiteral("收到监控事件--属性名:计数器-1.计数值,当前值:");
        // The flood's values, oldest first.
        auto values = [&] {
            std::vector<qint64> seen;
            COutputModel* lines = frame->OutputBar()->Model();
            // Rows are walked from the last one to row 0, which turns the newest-first pane into
            // oldest-first order.
            for (int row = lines->rowCount() - 1; row >= 0; --row)
                if (lines->Line(row).text.startsWith(prefix))
                    seen.push_back(lines->Line(row).text.mid(prefix.size()).toLongLong());
            return seen;
        };
        // The check waits up to 30 s until at least 2000 flood values have reached the pane.
        QTRY_VERIFY_WITH_TIMEOUT(values().size() >= 2000, 30000);
        QVERIFY(dev->SetEventFlood(0));
        const std::vector<qint64> seen = values();
        // The values never decrease, so events were not reordered on their way to the pane.
        QVERIFY(std::is_sorted(seen.begin(), seen.end(), std::less_equal<qint64>()));
        // The output model also lists the component the events came from.
        QVERIFY(frame->OutputBar()->Model()->Components().contains(QStringLiteral("计数器-1")));
    }

    void aTreeRefreshRequestShowsANewInstance() {
        QVERIFY(frame->ConnectWith(Udp()));
        // The component is created in the simulator only. The tree learns about it only through
        // the refresh request.
        std::string created = dev->AddComponent("计数器");
        QVERIFY(!created.empty());
        QVERIFY(!frame->Tree()->InstanceList().contains(QString::fromStdString(created) + ";"));
        frame->Notifier().RequestTreeRefresh();
        QTRY_VERIFY(frame->Tree()->InstanceList().contains(QString::fromStdString(created) + ";"));
    }

    void deleteIsRefusedWhileTheDeviceRuns() {
        QVERIFY(frame->ConnectWith(Udp()));
        // The stub records the find and delete calls it receives, so the test can show that
        // nothing reached the diagram while the device ran.
        struct View : IDiagramView {
            QStringList calls;
            void ClearDiagram() override {}
            void LoadDiagram(const QString&) override {}
            bool SelectItemByName(const QString&) override { return true; }
            bool HasItem(const QString& n) override {
                calls << "find " + n;
                return true;
            }
            bool DeleteItem(const QString& n) override {
                calls << "delete " + n;
                return true;
            }
        } view;
        frame->AttachView(&view);
        // Running is set only in the simulator, so the refusal follows the device's own state at
        // the time of the request.
        dev->SetValue(kManager, "运行状态", "true");
        frame->Notifier().RequestDelete(QStringLiteral("开关-1"));
        // processEvents lets the request be handled before the results are checked.
        QCoreApplication::processEvents();
        QCOMPARE(service->informs, QStringList({"请停止工程，然后再删除组件!"}));
        QVERIFY(view.calls.isEmpty());
        dev->SetValue(kManager, "运行状态", "false");
        frame->Notifier().RequestDelete(QStringLiteral("开关-1"));
        QCoreApplication::processEvents();
        // The frame first checks that the diagram has the item, then deletes it.
        QCOMPARE(view.calls, QStringList({"find 开关-1", "delete 开关-1"}));
        frame->AttachView(nullptr);
    }

  private:
    // cleanup resets these in the order frame, service, simulator, so the link closes while the
    // simulator still exists.
    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<CRecordingService> service;
    std::unique_ptr<CMainFrame> frame;
};

// QTEST_MAIN creates the application and runs each private slot, with init before it and cleanup
// after it.
QTEST_MAIN(FrameDeviceTest)
#include "frame_device_test.moc"
