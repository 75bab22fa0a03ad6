// Start-up as `korvessa [--demo] [--screenshot FILE] [PROJECT.kvs]`: the command line, and the
// demo that starts the simulated controller in this process and connects to it (UDP on the
// fixed ports: runs in a private network namespace).
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "app/korvessa_app.h"
#include "app/main_frame.h"
#include "browser/component_tree.h"
#include "devsim/device.h"
#include "ui/tests/test_support.h"

class DemoStartTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row gives the full argument list with the program name first, then the expected demo
    // flag, project file, screenshot file and whether the line is refused; the screenshot row
    // shows that options come in any order and that an option's value is the next argument.
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<bool>("refused");
        QTest::newRow("nothing") << QStringList{"korvessa"} << false << ""
                                 << "" << false;
        QTest::newRow("demo and project")
            << QStringList{"korvessa", "--demo", "a.kvs"} << true << "a.kvs"
            << "" << false;
        QTest::newRow("screenshot")
            << QStringList{"korvessa", "--screenshot", "s.png", "--demo"} << true << ""
            << "s.png" << false;
        // Here --screenshot is the last argument, so it has no file to take and the whole line is
        // refused.
        QTest::newRow("screenshot without file")
            << QStringList{"korvessa", "--screenshot"} << false << ""
            << "" << true;
        QTest::newRow("unknown option") << QStringList{"korvessa", "--fast"} << false << ""
                                        << "" << true;
        // A second positional project is refused; the expected project column is not checked,
        // because refused rows return before those comparisons.
        QTest::newRow("two projects")
            << QStringList{"korvessa", "a.kvs", "b.kvs"} << false << "a.kvs"
            << "" << true;
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(bool, demo);
        QFETCH(QString, project);
        QFETCH(QString, screenshot);
        QFETCH(bool, refused);
        StartOptions o = ParseCommandLine(args);
        // A refusal shows only as a non-empty error text, and for refused rows the demo, project
        // and screenshot columns go unchecked.
        QCOMPARE(!o.error.isEmpty(), refused);
        if (refused) return;
        QCOMPARE(o.demo, demo);
        QCOMPARE(o.projectFile, project);
        QCOMPARE(o.screenshot, screenshot);
    }

    // --service is accepted alongside --demo and sets service; the plain demo line leaves it
    // false.
    void serviceOptionOffersTheFirmwareEnduranceTest() {
        StartOptions o = ParseCommandLine({"korvessa", "--service", "--demo"});
        QVERIFY(o.error.isEmpty());
        QVERIFY(o.service);
        QVERIFY(!ParseCommandLine({"korvessa", "--demo"}).service);
    }

    // The project comes from a separate devsim device, so its content is known: one counter whose
    // returned name must reappear as the tree's only instance once the demo has connected and
    // downloaded.
    void demoConnectsToItsSimulatorAndOpensTheNamedProject() {
        CRecordingService service;
        // A project holding a single counter, made by a simulator of its own.
        auto source = devsim::Device::CreateEmpty();
        std::string counter = source->AddComponent("计数器");
        QTemporaryDir dir;
        QString project = dir.filePath("one-counter.kvs");
        {
            QFile f(project);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The configuration text is written through ToGbk, so the file holds GBK bytes rather
            // than UTF-8.
            f.write(ToGbk(QString::fromStdString(source->ExportConfig())));
        }
        StartOptions o;
        o.demo = true;
        o.projectFile = project;
        CKorvessaApp korvessa;
        // Start returns before the connection is made, so the connected state and the download's
        // inform are awaited with QTRY rather than checked at once.
        QVERIFY(korvessa.Start(o));
        QVERIFY(korvessa.Simulator());
        QTRY_VERIFY(korvessa.Frame()->IsConnected());
        // The project was downloaded after the connect: the simulator now holds its counter.
        QTRY_COMPARE(service.informs, QStringList({"下位机载新的配置成功!"}));
        // The instance list ends each name with a semicolon, so one counter gives its name
        // followed by a single ';'.
        QCOMPARE(korvessa.Frame()->Tree()->InstanceList(), QString::fromStdString(counter) + ";");
        QVERIFY(korvessa.Frame()->windowTitle().startsWith("one-counter.kvs"));
    }

    void theDemoScreenshotShowsTheWindowOnceConnectedAndLoaded() {
        CRecordingService service;
        auto source = devsim::Device::CreateEmpty();
        std::string counter = source->AddComponent("计数器");
        QTemporaryDir dir;
        QString project = dir.filePath("one-counter.kvs");
        {
            QFile f(project);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ToGbk(QString::fromStdString(source->ExportConfig())));
        }
        StartOptions o;
        o.demo = true;
        o.projectFile = project;
        o.screenshot = dir.filePath("demo.png");
        CKorvessaApp korvessa;
        QVERIFY(korvessa.Start(o));
        // A slow controller: the connect and the download take as long as they take.
        devsim::Faults slow;
        slow.delay_ms = 20;
        korvessa.Simulator()->SetFaults(slow);
        // The screenshot file must not appear until the window is connected and loaded, so the
        // checks after it hold only if the picture waited for both; the 30000 ms limit leaves room
        // for the slowed simulator.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(o.screenshot), 30000);
        QVERIFY(korvessa.Frame()->IsConnected());
        QCOMPARE(service.informs, QStringList({"下位机载新的配置成功!"}));
        QCOMPARE(korvessa.Frame()->Tree()->InstanceList(), QString::fromStdString(counter) + ";");
        // The picture is the loaded window as it stands now.
        QImage shot(o.screenshot);
        QVERIFY(!shot.isNull());
        // Both images are converted to RGB32 first, so a difference in stored pixel format alone
        // cannot make identical pixels compare unequal.
        QCOMPARE(shot.convertToFormat(QImage::Format_RGB32),
                 korvessa.Frame()->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    void demoWhoseSimulatorCannotStartStaysDisconnected() {
        CRecordingService service;
        auto other = devsim::Device::CreateDemo();
        QVERIFY(other->StartUdp("127.0.0.1", 30001));  // the port is taken
        StartOptions o;
        o.demo = true;
        CKorvessaApp korvessa;
        QVERIFY(korvessa.Start(o));
        QCOMPARE(service.informs.size(), 1);
        QVERIFY(service.informs[0].startsWith(QStringLiteral("无法启动模拟下位机")));
        // Queued events run before the check, so a connection attempt already posted would have
        // shown up by then.
        QCoreApplication::processEvents();
        QVERIFY(!korvessa.Frame()->IsConnected());
    }
};

QTEST_MAIN(DemoStartTest)
#include "demo_start_test.moc"
