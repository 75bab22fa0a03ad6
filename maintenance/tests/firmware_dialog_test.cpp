// The firmware dialog with its real worker thread against the simulated controller in this
// process (UDP on loopback, in a private network namespace): backup and upgrade with their
// files, a stop request, a file of the wrong length, closing during an operation.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "device/device.h"
#include "devsim/device.h"
#include "firmware/link_flash_device.h"
#include "maintenance/firmware_ctrl.h"
#include "maintenance/tests/firmware_wait.h"
#include "ui/tests/test_support.h"
#include "ui/user_settings.h"

namespace fw = kvs::fw;

namespace {
// 512 pages × 256 bytes = 131072, the only file length an upgrade accepts.
constexpr int kImageSize = 131072;  // the simulated flash: 512 pages of 256 bytes
constexpr int kPages = 512;

// An unreadable or missing file reads as empty, so comparing with it simply fails.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Succeeds only when the file opens and every byte is written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// One page of the controller's flash, read past the dialog through the library.
QByteArray FlashPage(int address) {
    // A separate flash link reads one page: it sets the address, then requests a read, then
    // fetches the data. It returns an empty array when either attribute is refused or no data
    // comes back, so the tests can compare pages with the flash as the controller holds it.
    fw::CLinkFlashDevice flash;
    if (!flash.SetAttr(fw::kAttrAddress, std::to_string(address)) ||
        !flash.SetAttr(fw::kAttrRead, "true"))
        return {};
    auto page = flash.GetMemData(fw::kAttrData);
    return page ? QByteArray(reinterpret_cast<const char*>(page->data()), qsizetype(page->size()))
                : QByteArray();
}

// Maps each byte through the library's file-byte transform. Per the tests, this transform leaves
// 0x00 and 0xFF unchanged and turns 0xA5 into 0x5A, and it converts in both directions.
QByteArray Complemented(QByteArray bytes) {
    for (char& c : bytes) c = char(fw::FirmwareFileByte(uint8_t(c)));
    return bytes;
}

// A file image whose flash content holds 0x00, 0xFF, 0x5A and a counting pattern.
QByteArray PatternFile() {
    QByteArray file(kImageSize, '\0');
    // Byte i is (7i + i/256) mod 256. For example, i = 300 gives 2100 + 1 = 2101, and 2101 & 0xFF
    // = 53. The page number added in keeps pages from repeating each other.
    for (int i = 0; i < kImageSize; ++i) file[i] = char((i * 7 + i / 256) & 0xFF);
    file[0] = char(0x00);
    file[1] = char(0xFF);
    file[2] = char(0xA5);  // 0x5A in flash
    return file;
}

// One record caught by the dialog's log sink. The sink's file name and line number arguments are
// dropped.
struct LogRecord {
    fw::FirmwareLogLevel level;
    QString function;
    QString text;
};
}  // namespace

class FirmwareDialogTest : public QObject {
    Q_OBJECT
  private slots:
    // Each test starts its own simulated controller on loopback UDP port 30001 and a connection
    // opened with that controller's key. The simulator's log lines are kept under m_lock, because
    // the tests read them as well.
    void init() {
        dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        dev->SetLog([this](const std::string& line) {
            QMutexLocker lock(&m_lock);
            m_devLines << QString::fromStdString(line);
        });
        device = std::make_unique<CKvsDevice>();
        device->SetKey(QString::fromStdString(dev->Key()));
        device->SetRequestWait(3000);
        QVERIFY(device->OpenUdp({127, 0, 0, 1}));
        service = std::make_unique<CRecordingService>();
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        // Service mode is a static setting of the dialog class. It is reset here, so the endurance
        // test's switch does not reach later tests.
        CFirmwareCtrl::SetServiceMode(false);
        UserSettings().clear();  // no folder remembered from an earlier test
    }
    void cleanup() {
        device->Close();
        device.reset();
        service.reset();
        dev.reset();
        m_devLines.clear();
        m_records.clear();
    }

    void backupWritesTheComplementedImageAndReachesTheEnd() {
        auto dlg = MakeDialog();
        const QString path = tmp->filePath("backup.fw");
        dlg->BackupPath()->setText(path);
        // The recording service answers the next confirmation question "yes" and keeps the
        // question's text in asks.
        service->answers = {true};
        dlg->BackupButton()->click();
        QCOMPARE(service->asks, QStringList({QStringLiteral("确信要备份固件吗？")}));
        // One operation at a time: every start button waits for it; stop is offered.
        QVERIFY(!dlg->BackupButton()->isEnabled());
        QVERIFY(!dlg->UpgradeButton()->isEnabled());
        QVERIFY(dlg->StopButton()->isEnabled());
        // A full backup of 512 pages over UDP gets up to a minute.
        QVERIFY(WaitIdle(*dlg, 60000));

        QCOMPARE(dlg->StatusLine()->text(), QStringLiteral("备份成功."));
        // The progress bar counts pages, so after a complete run its maximum and value are both
        // 512.
        QCOMPARE(dlg->Progress()->maximum(), kPages);
        QCOMPARE(dlg->Progress()->value(), kPages);
        QVERIFY(dlg->BackupButton()->isEnabled());
        QVERIFY(!dlg->StopButton()->isEnabled());
        const QByteArray file = ReadFile(path);
        QCOMPARE(file.size(), kImageSize);
        // The first and the last page as the controller holds them, stored complemented
        // (0x00 and 0xFF unchanged); the image begins with its header text.
        QCOMPARE(file.left(256), Complemented(FlashPage(0)));
        QCOMPARE(file.right(256), Complemented(FlashPage(kImageSize - 256)));
        QCOMPARE(Complemented(file.left(6)), QByteArray("KVS-FW"));
        QVERIFY(m_records.isEmpty());  // a backup writes no log records
    }

    void upgradeProgramsTheFileAndReadsItBack() {
        auto dlg = MakeDialog();
        const QString path = tmp->filePath("new.fw");
        const QByteArray file = PatternFile();
        QVERIFY(WriteFile(path, file));
        dlg->UpgradePath()->setText(path);
        service->answers = {true};
        dlg->UpgradeButton()->click();
        QCOMPARE(service->asks, QStringList({QStringLiteral("确信要升级固件吗？")}));
        QVERIFY(WaitIdle(*dlg, 60000));
        QCOMPARE(dlg->StatusLine()->text(), QStringLiteral("升级成功."));
        QCOMPARE(dlg->Progress()->value(), kPages);
        QVERIFY(dlg->UpgradeButton()->isEnabled());

        const QByteArray page0 = FlashPage(0);
        // The flash must hold the three special bytes PatternFile placed at the start: 0x00, 0xFF,
        // and 0x5A from the file's 0xA5.
        QCOMPARE(uint8_t(page0[0]), uint8_t(0x00));
        QCOMPARE(uint8_t(page0[1]), uint8_t(0xFF));
        QCOMPARE(uint8_t(page0[2]), uint8_t(0x5A));
        QCOMPARE(page0, Complemented(file.left(256)));
        {
            QMutexLocker lock(&m_lock);
            // 32 erase blocks of 4096 bytes, each erased before its first page.
            QCOMPARE(m_devLines.filter(QStringLiteral("Flash执行擦除")).size(), 32);
        }
        // A backup now gives the same file back.
        const QString back = tmp->filePath("back.fw");
        dlg->BackupPath()->setText(back);
        service->answers = {true};
        dlg->BackupButton()->click();
        QVERIFY(WaitIdle(*dlg, 60000));
        // Backing up right after the upgrade must reproduce the uploaded file byte for byte.
        QCOMPARE(ReadFile(back), file);
        QVERIFY(m_records.isEmpty());
    }

    void aFileOfTheWrongLengthIsRefusedBeforeAnythingIsWritten() {
        auto dlg = MakeDialog();
        const QByteArray before = FlashPage(0);
        // One file one byte short and one file one byte long. leftJustified with truncate set pads
        // with 0x11 or cuts to exactly size bytes.
        for (int size : {kImageSize - 1, kImageSize + 1}) {
            const QString path = tmp->filePath(QStringLiteral("len%1.fw").arg(size));
            QVERIFY(WriteFile(path, PatternFile().leftJustified(size, '\x11', true)));
            dlg->UpgradePath()->setText(path);
            service->answers = {true};
            dlg->UpgradeButton()->click();
            // The refusal comes before any flash access, so a short wait is enough.
            QVERIFY(WaitIdle(*dlg, 10000));
            QCOMPARE(dlg->StatusLine()->text(), QStringLiteral("文件长度不匹配!"));
        }
        QCOMPARE(FlashPage(0), before);
        {
            QMutexLocker lock(&m_lock);
            QVERIFY(m_devLines.filter(QStringLiteral("Flash执行擦除")).isEmpty());
            QVERIFY(m_devLines.filter(QStringLiteral("Flash执行写入")).isEmpty());
            // Two records, one for each refused file; only the first one's details are checked.
            QCOMPARE(m_records.size(), 2);
            QCOMPARE(m_records[0].function, QStringLiteral("CFirmwareCtrl::WriteFlash"));
            QCOMPARE(m_records[0].text, QStringLiteral("文件长度不匹配!"));
            QVERIFY(m_records[0].level == fw::FirmwareLogLevel::Error);
        }
    }

    // A refused upgrade started after a complete backup must not leave the bar at the backup's
    // 512.
    void aRunRefusedAtItsStartShowsNoProgressOfTheRunBefore() {
        auto dlg = MakeDialog();
        dlg->BackupPath()->setText(tmp->filePath("full.fw"));
        service->answers = {true};
        dlg->BackupButton()->click();
        QVERIFY(WaitIdle(*dlg, 60000));
        QCOMPARE(dlg->Progress()->value(), kPages);  // the backup ended at 100 %

        const QString path = tmp->filePath("short.fw");
        QVERIFY(WriteFile(path, PatternFile().left(kImageSize - 1)));
        dlg->UpgradePath()->setText(path);
        service->answers = {true};
        dlg->UpgradeButton()->click();
        // The bar is reset at the click itself, on this thread, before the worker has run.
        QCOMPARE(dlg->Progress()->value(), 0);  // from the start, before the worker runs
        QVERIFY(WaitIdle(*dlg, 10000));
        QCOMPARE(dlg->StatusLine()->text(), QStringLiteral("文件长度不匹配!"));
        QCOMPARE(dlg->Progress()->value(), 0);
    }

    void aStopRequestEndsTheBackupWithoutTouchingTheFile() {
        // With every reply delayed, the backup runs long enough to be stopped partway through.
        SlowDevice();
        auto dlg = MakeDialog();
        const QString path = tmp->filePath("kept.fw");
        QVERIFY(WriteFile(path, "an earlier backup"));
        dlg->BackupPath()->setText(path);
        service->answers = {true};
        dlg->BackupButton()->click();
        // After 300 ms the backup must still be running; otherwise the stop below would test
        // nothing.
        QTest::qWait(300);
        QVERIFY(dlg->Running() == CFirmwareCtrl::Operation::Backup);
        service->answers = {true};
        QElapsedTimer t;
        t.start();
        dlg->StopButton()->click();
        QCOMPARE(service->asks.last(), QStringLiteral("确信要停止当前操作吗？"));
        QVERIFY(WaitIdle(*dlg, 10000));
        // Noticed at the first page that ends more than a second after the last status.
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(dlg->StatusLine()->text(), QStringLiteral("用户停止."));
        QVERIFY(dlg->Progress()->value() < kPages);
        QCOMPARE(ReadFile(path), QByteArray("an earlier backup"));
        // Besides the earlier backup being left untouched, no other file (a partial image, for
        // example) remains in the folder.
        QCOMPARE(QDir(tmp->path()).entryList(QDir::Files), QStringList({"kept.fw"}));
        QVERIFY(dlg->BackupButton()->isEnabled());
        QVERIFY(!dlg->StopButton()->isEnabled());
    }

    void closingDuringAnOperationAsksStopsAtTheNextPageAndWaits() {
        SlowDevice();
        auto dlg = MakeDialog();
        const QString path = tmp->filePath("new.fw");
        QVERIFY(WriteFile(path, PatternFile()));
        dlg->UpgradePath()->setText(path);
        dlg->show();
        service->answers = {true};
        dlg->UpgradeButton()->click();
        QTest::qWait(200);

        service->answers = {false};  // "No": the dialog stays and the upgrade goes on
        dlg->close();
        QCOMPARE(service->asks.last(), QStringLiteral("确信要停止当前操作吗？"));
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->Running() == CFirmwareCtrl::Operation::Upgrade);

        service->answers = {true};
        QElapsedTimer t;
        t.start();
        // The second question is answered "yes". While the dialog waits for the worker to stop,
        // the exit button stays disabled, so a second click cannot start a second close.
        dlg->ExitButton()->click();
        QVERIFY(!dlg->ExitButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), 5000);
        // The page in progress was the last one, not a page a second later.
        QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
        QVERIFY(dlg->Running() == CFirmwareCtrl::Operation::None);
        // A close that stops an operation rejects the dialog.
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        // Shown again, it is ready for the next operation and closes without a question.
        dlg->show();
        QVERIFY(dlg->ExitButton()->isEnabled() && dlg->UpgradeButton()->isEnabled());
        const int asked = int(service->asks.size());
        dlg->ExitButton()->click();
        QVERIFY(!dlg->isVisible());
        QCOMPARE(int(service->asks.size()), asked);
        dlg.reset();  // the worker is idle: destruction joins it at once
    }

    // The dialog goes out of scope while its backup runs. Its destruction must stop the worker
    // before returning, and no backup file may be left behind.
    void destroyingTheDialogDuringAnOperationStopsTheWorkerFirst() {
        SlowDevice();
        const QString path = tmp->filePath("never.fw");
        {
            auto dlg = MakeDialog();
            dlg->BackupPath()->setText(path);
            service->answers = {true};
            dlg->BackupButton()->click();
            QTest::qWait(100);
        }
        QVERIFY(!QFile::exists(path));
        QCOMPARE(QDir(tmp->path()).entryList(QDir::Files), QStringList());
    }

    void theEnduranceTestIsForServiceStaffAndLogsItsRounds() {
        // Without service mode the test button is hidden even when its dialog is shown.
        QVERIFY(!MakeDialog()->TestButton()->isVisibleTo(nullptr));
        CFirmwareCtrl::SetServiceMode(true);
        auto dlg = MakeDialog();
        QVERIFY(!dlg->TestButton()->isHidden());
        service->answers = {true};
        dlg->TestButton()->click();
        QCOMPARE(service->asks, QStringList({QStringLiteral("确信要测试吗？")}));
        // Waits until the worker has logged at least one round before asking it to stop.
        QTRY_VERIFY(Records().size() >= 1);
        service->answers = {true};
        dlg->StopButton()->click();
        QVERIFY(WaitIdle(*dlg, 10000));
        const auto records = Records();
        QVERIFY(records[0].level == fw::FirmwareLogLevel::Message);
        QCOMPARE(records[0].function, QStringLiteral("CFirmwareCtrl::FirmwareThreadFun"));
        // The first round's record carries the count 0.
        QCOMPARE(records[0].text, QStringLiteral("测试次数:0"));
        QVERIFY(!dlg->StopButton()->isEnabled());
    }

    void theFileChoosersStartAtKvsFwAndACancelChangesNothing() {
        auto dlg = MakeDialog();
        QString offered, filter;
        const QString chosen = tmp->filePath("chosen.fw");
        service->onDialog = [&](QDialog& d) {
            auto& files = static_cast<QFileDialog&>(d);
            // The offered file is the chooser's folder joined with the last path segment of its
            // preselected file, which lets it be compared with DefaultFileName.
            offered = QDir(files.directory())
                          .filePath(files.selectedFiles().value(0).section(QLatin1Char('/'), -1));
            filter = files.nameFilters().join(";");
            files.selectFile(chosen);
            return int(QDialog::Accepted);
        };
        dlg->findChild<QPushButton*>("chooseBackupFile")->click();
        QCOMPARE(offered, CFirmwareCtrl::DefaultFileName());
        QVERIFY(offered.endsWith(QStringLiteral("/KVS.fw")));
        QCOMPARE(filter, QStringLiteral("KVS固件(*.fw)"));
        QCOMPARE(dlg->BackupPath()->text(), chosen);
        QCOMPARE(service->dialogs, QStringList({"backupFileDialog"}));

        // A chooser closed with Rejected changes neither path box: the backup path keeps the file
        // chosen above, and the upgrade path stays empty.
        service->onDialog = [](QDialog&) { return int(QDialog::Rejected); };
        dlg->findChild<QPushButton*>("chooseBackupFile")->click();
        dlg->findChild<QPushButton*>("chooseUpgradeFile")->click();
        QCOMPARE(dlg->BackupPath()->text(), chosen);
        QVERIFY(dlg->UpgradePath()->text().isEmpty());
    }

    void eachFileChooserStartsInTheFolderItLastUsed() {
        QDir(tmp->path()).mkpath("backups");
        const QString chosen = tmp->filePath("backups/b.fw");
        QStringList offered;
        service->onDialog = [&](QDialog& d) {
            auto& files = static_cast<QFileDialog&>(d);
            offered << files.directory().absolutePath();
            if (d.objectName() == "backupFileDialog") files.selectFile(chosen);
            return int(d.objectName() == "backupFileDialog" ? QDialog::Accepted
                                                            : QDialog::Rejected);
        };
        // This dialog is destroyed at the end of the statement. The folder it used survives in the
        // user settings, which init clears before each test.
        MakeDialog()->findChild<QPushButton*>("chooseBackupFile")->click();
        // Opened again (the path boxes empty): the backup chooser starts where the backup
        // went, the upgrade chooser, which has chosen nothing yet, where it always did.
        auto again = MakeDialog();
        again->findChild<QPushButton*>("chooseBackupFile")->click();
        again->findChild<QPushButton*>("chooseUpgradeFile")->click();
        const QString usual = QFileInfo(CFirmwareCtrl::DefaultFileName()).absolutePath();
        // The first backup chooser starts in the usual folder, the next backup chooser starts
        // where the chosen file went, and the upgrade chooser starts in the usual folder because
        // it never accepted a file.
        QCOMPARE(offered, QStringList({usual, tmp->filePath("backups"), usual}));
    }

    // A total above 65535 is scaled into a maximum of 65535. For example, 35000 of 70000 gives
    // 35000 × 65535 / 70000 = 32767.5, kept as 32767, and 1 of 70000 gives 0.
    void progressCountsPagesOfAnyNumber() {
        struct Case {
            int64_t done, total;
            int value, maximum;
        };
        const Case cases[] = {
            {0, 512, 0, 512},
            {512, 512, 512, 512},
            {65535, 65535, 65535, 65535},
            {1, 70000, 0, 65535},
            {35000, 70000, 32767, 65535},
            {70000, 70000, 65535, 65535},
            {1 << 30, 1 << 30, 65535, 65535},
        };
        for (const Case& c : cases) {
            auto p = CFirmwareCtrl::ScaleProgress(c.done, c.total);
            QCOMPARE(p.value, c.value);
            QCOMPARE(p.maximum, c.maximum);
        }
    }

  private:
    // Every dialog made here sends its records to m_records, guarded by m_lock, because Records()
    // reads them while an operation may still be running.
    std::unique_ptr<CFirmwareCtrl> MakeDialog() {
        auto dlg = std::make_unique<CFirmwareCtrl>();
        dlg->SetLogSink([this](fw::FirmwareLogLevel level, const char*, const char* function, int,
                               const std::string& text) {
            QMutexLocker lock(&m_lock);
            m_records.push_back({level, QString::fromUtf8(function), QString::fromStdString(text)});
        });
        return dlg;
    }
    // Returns a copy taken under the lock, so a test can inspect it while new records keep
    // arriving.
    QList<LogRecord> Records() {
        QMutexLocker lock(&m_lock);
        return m_records;
    }
    // Every reply 3 ms late: a backup takes several seconds.
    void SlowDevice() {
        // The delay applies to every reply of the simulated controller.
        devsim::Faults slow;
        slow.delay_ms = 3;
        dev->SetFaults(slow);
    }

    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<CKvsDevice> device;
    std::unique_ptr<CRecordingService> service;
    std::unique_ptr<QTemporaryDir> tmp;
    // Guards both m_devLines and m_records, which are filled by callbacks and read by the tests.
    QMutex m_lock;
    QStringList m_devLines;
    QList<LogRecord> m_records;
};

QTEST_MAIN(FirmwareDialogTest)
#include "firmware_dialog_test.moc"
