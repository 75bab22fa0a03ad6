/*
 * Runs firmware backup, upgrade and endurance-test operations of a kvs::fw::CFirmwareEngine on one
 * worker thread, which the constructor starts and the destructor joins. Each button confirms with
 * the user and calls Request(), which stores both file paths and one operation flag under m_mutex
 * and wakes WorkerLoop(). The worker takes the flag, runs the engine call, clears the stop request
 * and queues Finished() back to the dialog. Engine callbacks arrive on the worker and reach the
 * widgets only through queued calls, with progress held in atomics and throttled. Closing during
 * an operation requests a stop, pushes the engine clock forward and closes later in Finished().
 */
#include "maintenance/firmware_ctrl.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "firmware/link_flash_device.h"
#include "ui/message_service.h"
#include "ui/user_settings.h"

namespace fw = kvs::fw;

namespace {
// Shared by every instance; each dialog reads it once in its constructor to decide whether the
// test button is shown.
std::atomic<bool> g_serviceMode{false};

constexpr const char* kFileFilter = "KVS固件(*.fw)";

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Keeps these buttons from becoming the dialog's default button when they have focus, so Enter
    // does not press them.
    b->setAutoDefault(false);
    return b;
}

// The backup and the upgrade row: a box with the file's path, its chooser and the start button.
struct TFileRow {
    QGroupBox* box;
    QLineEdit* path;
    QPushButton* choose;
    QPushButton* start;
};

TFileRow MakeFileRow(QWidget* parent, const QString& title, const char* pathName,
                     const char* chooserName, const QString& startText, const char* startName) {
    TFileRow row;
    row.box = new QGroupBox(title, parent);
    row.path = new QLineEdit(row.box);
    row.path->setObjectName(QString::fromLatin1(pathName));
    row.choose = MakeButton(QStringLiteral("..."), chooserName, row.box);
    row.start = MakeButton(startText, startName, row.box);
    auto* lay = new QHBoxLayout(row.box);
    lay->addWidget(new QLabel(QStringLiteral("文件路径："), row.box));
    lay->addWidget(row.path, 1);
    lay->addWidget(row.choose);
    lay->addSpacing(20);
    lay->addWidget(row.start);
    return row;
}

// A steady clock, so changing the wall clock cannot stretch or shrink the throttle and engine
// intervals.
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void CFirmwareCtrl::SetServiceMode(bool on) { g_serviceMode.store(on); }
bool CFirmwareCtrl::ServiceMode() { return g_serviceMode.load(); }

QString CFirmwareCtrl::DefaultFileName() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a usable documents folder the default file goes to the home folder.
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("KVS.fw"));
}

// A total of zero or less gives {0, 0}, which Finished() treats as nothing to show. Out-of-range
// done values are clamped first. Example: done 100000 of total 200000 exceeds the range, so it
// scales to {100000*65535/200000 = 32767, 65535}.
CFirmwareCtrl::ProgressPosition CFirmwareCtrl::ScaleProgress(int64_t done, int64_t total) {
    if (total <= 0) return {0, 0};
    done = std::clamp<int64_t>(done, 0, total);
    if (total <= kMaxProgressRange) return {int(done), int(total)};
    return {int(done * kMaxProgressRange / total), int(kMaxProgressRange)};
}

CFirmwareCtrl::CFirmwareCtrl(QWidget* parent, std::unique_ptr<fw::IFlashDevice> flash)
    : QDialog(parent), m_flash(std::move(flash)) {
    setObjectName(QStringLiteral("CFirmwareCtrl"));
    setWindowTitle(QStringLiteral("固件升级与备份"));

    const TFileRow backup =
        MakeFileRow(this, QStringLiteral("备份操作"), "backupPath", "chooseBackupFile",
                    QStringLiteral("开始备份"), "startBackup");
    m_backupPath = backup.path;
    m_backupButton = backup.start;
    const TFileRow upgrade =
        MakeFileRow(this, QStringLiteral("升级操作"), "upgradePath", "chooseUpgradeFile",
                    QStringLiteral("开始升级"), "startUpgrade");
    m_upgradePath = upgrade.path;
    m_upgradeButton = upgrade.start;

    auto* stateBox = new QGroupBox(QStringLiteral("当前作业状态"), this);
    m_status = new QLabel(QStringLiteral("操作进度"), stateBox);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setMinimumWidth(110);
    m_progress = new QProgressBar(stateBox);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_stopButton = MakeButton(QStringLiteral("停止操作"), "stop", stateBox);
    auto* stateRow = new QHBoxLayout(stateBox);
    stateRow->addWidget(m_status);
    stateRow->addWidget(m_progress, 1);
    stateRow->addSpacing(20);
    stateRow->addWidget(m_stopButton);

    auto* warning = new QLabel(
        QStringLiteral("特别注意：在操作过程中请不要断电断线,否则导致器件无法工作!"), this);
    warning->setWordWrap(true);
    m_testButton = MakeButton(QStringLiteral("测试"), "test", this);
    m_testButton->setVisible(ServiceMode());
    m_exitButton = MakeButton(QStringLiteral("退出"), "exit", this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(warning, 1);
    bottom->addWidget(m_testButton);
    bottom->addWidget(m_exitButton);

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(backup.box);
    lay->addWidget(upgrade.box);
    lay->addWidget(stateBox);
    lay->addLayout(bottom);
    setMinimumWidth(520);

    connect(backup.choose, &QPushButton::clicked, this, &CFirmwareCtrl::OnChooseBackupFile);
    connect(upgrade.choose, &QPushButton::clicked, this, &CFirmwareCtrl::OnChooseUpgradeFile);
    connect(m_backupButton, &QPushButton::clicked, this, &CFirmwareCtrl::OnBackup);
    connect(m_upgradeButton, &QPushButton::clicked, this, &CFirmwareCtrl::OnUpgrade);
    connect(m_stopButton, &QPushButton::clicked, this, &CFirmwareCtrl::OnStop);
    connect(m_testButton, &QPushButton::clicked, this, &CFirmwareCtrl::OnTest);
    connect(m_exitButton, &QPushButton::clicked, this, &CFirmwareCtrl::reject);

    // With no device given, the worker uses a link flash device. It is created before the engine,
    // which keeps a reference to it.
    if (!m_flash) m_flash = std::make_unique<fw::CLinkFlashDevice>();
    fw::FirmwareCallbacks cb;
    // These callbacks run on the worker thread, so each one only stores values or queues work for
    // the user-interface thread. The phase is not used.
    cb.progress = [this](fw::FirmwarePhase, int32_t done, int32_t total) {
        PostProgress(done, total);
    };
    cb.status = [this](const std::string& text) { PostStatus(text); };
    cb.debug = [](const std::string& text) { qDebug().noquote() << QString::fromStdString(text); };
    // The sink is set before any operation starts and is not changed while one runs.
    cb.log = [this](fw::FirmwareLogLevel level, const char* function, const std::string& text) {
        // The file and line recorded are this call site's, while the function name comes from the
        // engine.
        if (m_logSink) m_logSink(level, __FILE__, function, __LINE__, text);
    };
    // The engine sees the steady clock plus m_clockSkew, so adding to the skew makes its intervals
    // appear to have elapsed.
    cb.clockMs = [this] { return SteadyMs() + m_clockSkew.load(); };
    m_engine = std::make_unique<fw::CFirmwareEngine>(*m_flash, std::move(cb));

    // Stop has nothing to stop until Request() enables it.
    m_stopButton->setEnabled(false);
    // Started last, because WorkerLoop() uses m_engine and the shared members set up above.
    m_worker = std::thread([this] { WorkerLoop(); });
}

CFirmwareCtrl::~CFirmwareCtrl() {
    // Whatever runs stops after its page in progress; the worker ends before any member goes.
    m_engine->RequestStop();
    m_clockSkew.fetch_add(1000000);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Joining here means the engine and the flash device are destroyed only after the worker has
    // stopped using them.
    if (m_worker.joinable()) m_worker.join();
}

// --- buttons -------------------------------------------------------------------------------

void CFirmwareCtrl::OnBackup() {
    // A click while an operation runs does nothing, even before the buttons are disabled.
    if (m_running.load() != Operation::None) return;
    if (!CMessageService::Get().Ask(this, QStringLiteral("确信要备份固件吗？"))) return;
    Request(Operation::Backup);
}

void CFirmwareCtrl::OnUpgrade() {
    if (m_running.load() != Operation::None) return;
    if (!CMessageService::Get().Ask(this, QStringLiteral("确信要升级固件吗？"))) return;
    Request(Operation::Upgrade);
}

void CFirmwareCtrl::OnTest() {
    if (m_running.load() != Operation::None) return;
    if (!CMessageService::Get().Ask(this, QStringLiteral("确信要测试吗？"))) return;
    Request(Operation::Test);
}

void CFirmwareCtrl::OnStop() {
    if (!CMessageService::Get().Ask(this, QStringLiteral("确信要停止当前操作吗？"))) return;
    // Only requests the stop. The worker clears it with ClearStop() after the engine call returns,
    // so it does not affect the next operation.
    m_engine->RequestStop();
}

void CFirmwareCtrl::Request(Operation op) {
    // Each run counts from zero: one refused before its first page (a file of the wrong
    // length) must not show the previous run's end.
    m_done.store(0);
    m_total.store(0);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both paths are copied, in their local 8-bit encoding, whatever the operation, so the
        // worker never reads the widgets.
        m_backupFile = QFile::encodeName(m_backupPath->text()).toStdString();
        m_upgradeFile = QFile::encodeName(m_upgradePath->text()).toStdString();
        // Exactly one flag is set here, and the worker clears all three when it takes the request.
        m_backup = op == Operation::Backup;
        m_upgrade = op == Operation::Upgrade;
        m_test = op == Operation::Test;
        // Counted as running from now on, so that a second request cannot slip in before the
        // worker has picked this one up.
        m_running.store(op);
    }
    // Notified after the lock is released, so the woken worker can take the mutex at once.
    m_wake.notify_all();
    // One operation at a time: every start button waits for the running one to end.
    m_backupButton->setEnabled(false);
    m_upgradeButton->setEnabled(false);
    m_testButton->setEnabled(false);
    m_stopButton->setEnabled(true);
}

QString CFirmwareCtrl::ChooseFile(bool save, const QString& current) {
    QFileDialog dialog(this);
    dialog.setObjectName(save ? QStringLiteral("backupFileDialog")
                              : QStringLiteral("upgradeFileDialog"));
    dialog.setNameFilter(QString::fromUtf8(kFileFilter));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving allows a new file name, while opening insists on an existing file.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("fw"));
    // An empty path box starts in the folder this kind of file went to last time.
    const QString kind = QString::fromLatin1(save ? FileKind::kBackup : FileKind::kFirmware);
    QString start = current;
    if (start.isEmpty()) {
        const QString folder = LastFolder(kind);
        // Example: with an empty box and a last folder of "D:/fw", the chooser starts at
        // "D:/fw/KVS.fw"; with no last folder it starts at DefaultFileName().
        start = folder.isEmpty() ? DefaultFileName()
                                 : QDir(folder).filePath(QFileInfo(DefaultFileName()).fileName());
    }
    dialog.setDirectory(QFileInfo(start).absolutePath());
    dialog.selectFile(QFileInfo(start).fileName());
    // A cancelled dialog returns an empty string, and the callers then leave the path box
    // unchanged.
    if (CMessageService::Get().Run(dialog) != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return QString();
    RememberFolder(kind, files.first());
    return files.first();
}

void CFirmwareCtrl::OnChooseBackupFile() {
    QString path = ChooseFile(true, m_backupPath->text());
    if (!path.isEmpty()) m_backupPath->setText(path);
}

void CFirmwareCtrl::OnChooseUpgradeFile() {
    QString path = ChooseFile(false, m_upgradePath->text());
    if (!path.isEmpty()) m_upgradePath->setText(path);
}

void CFirmwareCtrl::reject() {
    // Once a close is pending, further close requests are ignored until Finished() closes the
    // dialog.
    if (m_closing) return;
    if (m_running.load() == Operation::None) {
        QDialog::reject();
        return;
    }
    if (!CMessageService::Get().Ask(this, QStringLiteral("确信要停止当前操作吗？"))) return;
    // Every button, Exit included, is disabled until the worker reports the end, so nothing new
    // can start in the meantime.
    m_closing = true;
    m_engine->RequestStop();
    m_clockSkew.fetch_add(1000000);
    for (QPushButton* b :
         {m_backupButton, m_upgradeButton, m_stopButton, m_testButton, m_exitButton})
        b->setEnabled(false);
    // Finished() closes the dialog when the worker reports the end.
}

void CFirmwareCtrl::closeEvent(QCloseEvent* event) {
    // The close is refused here and routed through reject(), so a running operation is never left
    // behind by the window closing.
    event->ignore();
    reject();
}

// --- the worker ------------------------------------------------------------------------------

void CFirmwareCtrl::WorkerLoop() {
    for (;;) {
        Operation op = Operation::None;
        std::string backupFile, upgradeFile;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate guards against spurious wakeups. m_quit is checked first, so a quit
            // wins over a pending request.
            m_wake.wait(lock, [this] { return m_quit || m_backup || m_upgrade || m_test; });
            if (m_quit) return;
            // Request() sets only one flag, so this order matters only if several were set at
            // once.
            op = m_backup ? Operation::Backup : m_upgrade ? Operation::Upgrade : Operation::Test;
            m_backup = m_upgrade = m_test = false;
            backupFile = m_backupFile;
            upgradeFile = m_upgradeFile;
        }
        switch (op) {
            case Operation::Backup:
                m_engine->Backup(backupFile);
                break;
            case Operation::Upgrade:
                m_engine->Upgrade(upgradeFile);
                break;
            case Operation::Test:
                // The endurance test works on the file in the upgrade box.
                m_engine->EnduranceTest(upgradeFile);
                break;
            case Operation::None:
                break;
        }
        m_engine->ClearStop();
        // The last progress first, then the end of the operation.
        QMetaObject::invokeMethod(
            this, [this, op] { Finished(op); }, Qt::QueuedConnection);
    }
}

void CFirmwareCtrl::Finished(Operation op) {
    (void)op;
    // Progress updates queued earlier have run already; show the final position as well.
    ProgressPosition p = ScaleProgress(m_done.load(), m_total.load());
    // A total of zero, for example when an operation is refused before its first page, leaves the
    // bar as Request() reset it.
    if (p.maximum > 0) {
        m_progress->setRange(0, p.maximum);
        m_progress->setValue(p.value);
    }
    // Cleared before the buttons come back, so a click on a re-enabled button is not ignored.
    m_running.store(Operation::None);
    SetIdleButtons();
    if (m_closing) {
        // Closed now; shown again, the dialog starts as new.
        m_closing = false;
        // reject() disabled Exit, and SetIdleButtons() does not touch it, so it is enabled again
        // here for the next time the dialog is shown.
        m_exitButton->setEnabled(true);
        QDialog::reject();
    }
    emit OperationFinished();
}

void CFirmwareCtrl::SetIdleButtons() {
    m_backupButton->setEnabled(true);
    m_upgradeButton->setEnabled(true);
    m_testButton->setEnabled(true);
    m_stopButton->setEnabled(false);
}

void CFirmwareCtrl::PostProgress(int32_t done, int32_t total) {
    m_done.store(done);
    m_total.store(total);
    // The bar moves at most once a second (and at the start and the end of a phase), and at
    // most one update waits in the queue; it shows the newest position when it runs.
    const int64_t now = SteadyMs();
    // Example: at done 500 of 1000, only 400 ms after the last update, the call returns early; the
    // values stored above are still shown by the next update that is queued.
    if (done != 0 && done != total && now - m_lastProgressMs < 1000) return;
    // If an update is already waiting, it will read the newest m_done and m_total when it runs, so
    // no second one is queued.
    if (m_progressQueued.exchange(true)) return;
    m_lastProgressMs = now;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_progressQueued.store(false);
            ProgressPosition p = ScaleProgress(m_done.load(), m_total.load());
            // A maximum of at least 1, because a range of 0 to 0 would turn the bar into a busy
            // indicator.
            m_progress->setRange(0, std::max(p.maximum, 1));
            m_progress->setValue(p.value);
        },
        Qt::QueuedConnection);
}

void CFirmwareCtrl::PostStatus(const std::string& text) {
    // The text is converted on the worker and captured by value. Every status line is queued, none
    // is dropped, and each one replaces the previous.
    QString line = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        this, [this, line] { m_status->setText(line); }, Qt::QueuedConnection);
}
