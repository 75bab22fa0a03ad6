/*
 * Carries out the snapshot commands over one CDevice. ReadDevice reads a snapshot through a
 * CDeviceSnapshotSource under a progress dialog and a single device operation, and every command
 * calls it. The compare commands load the file first, then the device, then diff the file against
 * the device. ExportSnapshot and ProjectSaved write the reading to a file. Interactive commands
 * report through message boxes, while ReportDrift and ProjectSaved only log to the device's
 * output.
 */
#include "snapview/project_snapshots.h"

#include <QFileInfo>
#include <QProgressDialog>

#include "snapshot/snapshot_diff.h"
#include "snapshot/snapshot_reader.h"
#include "snapshot/snapshot_text.h"
#include "snapview/device_snapshot_source.h"
#include "snapview/diff_dialog.h"
#include "snapview/diff_rows.h"
#include "snapview/snapshot_files.h"
#include "ui/message_service.h"

using kvs::snap::ReadStatus;
using kvs::snap::Snapshot;

namespace {

// A reading shorter than this shows no progress dialog.
constexpr int kProgressDelayMs = 500;

// kDone has no failure text, so it gives an empty string.
QString StatusText(ReadStatus status) {
    switch (status) {
        case ReadStatus::kDone:
            break;
        case ReadStatus::kRefused:
            return QStringLiteral("下位机拒绝了请求");
        case ReadStatus::kNoAnswer:
            return QStringLiteral("下位机无应答");
        case ReadStatus::kMalformed:
            return QStringLiteral("下位机应答格式错误");
        case ReadStatus::kNotSent:
            return QStringLiteral("请求未能发出");
    }
    return {};
}

}  // namespace

CProjectSnapshots::CProjectSnapshots(CDevice& device, QWidget* dialogParent)
    : m_device(device), m_dialogParent(dialogParent) {}

QString CProjectSnapshots::FileFilter() { return QStringLiteral("快照文件(*.snapshot.txt *.txt)"); }

std::optional<Snapshot> CProjectSnapshots::ReadDevice(QString* error) {
    error->clear();
    CDeviceSnapshotSource source(m_device);
    // A range of 0 to 0 shows a busy bar until the first progress callback sets the maximum.
    QProgressDialog progress(QStringLiteral("正在读取下位机快照…"), QStringLiteral("取消"), 0, 0,
                             m_dialogParent);
    progress.setObjectName(QStringLiteral("snapshotProgress"));
    progress.setWindowTitle(QStringLiteral("读取快照"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kProgressDelayMs);
    kvs::snap::SnapshotRead read;
    {
        // The operation scope closes with this block, before the progress dialog is reset.
        CDeviceOperation op(m_device, QStringLiteral("读取快照"));
        read = kvs::snap::ReadSnapshot(source, [&](size_t done, size_t total) {
            progress.setMaximum(int(total));
            progress.setValue(int(done));  // lets the cancel button be pressed
            // Cancel only sets a flag; the reading stops when its next request sees it.
            if (progress.wasCanceled()) source.Cancel();
        });
    }
    progress.reset();
    if (read.status == ReadStatus::kDone) return std::move(read.snapshot);
    // A cancelled reading leaves *error empty, and callers take that as the user's choice rather
    // than a failure.
    if (!source.Cancelled())
        *error = QStringLiteral("读取下位机快照失败: %1 (%2)")
                     .arg(StatusText(read.status), QString::fromStdString(read.failed));
    return std::nullopt;
}

void CProjectSnapshots::ExportSnapshot() {
    // The file is chosen before the device is read, so declining the dialog costs no reading.
    const QString path = CMessageService::Get().AskSaveFile(m_dialogParent, FileFilter());
    if (path.isEmpty()) return;
    QString error;
    const std::optional<Snapshot> snapshot = ReadDevice(&error);
    if (!snapshot) {
        if (!error.isEmpty()) CMessageService::Get().Inform(m_dialogParent, error);
        return;
    }
    if (!WriteTextFile(path, kvs::snap::WriteText(*snapshot), &error)) {
        CMessageService::Get().Inform(m_dialogParent,
                                      QStringLiteral("写入快照文件失败: %1").arg(error));
        return;
    }
    m_device.Log(LogLevel::Normal, QStringLiteral("快照已导出: %1").arg(path));
}

void CProjectSnapshots::CompareWithDevice(const QString& projectPath) {
    QString path;
    const QString beside = projectPath.isEmpty() ? QString() : SnapshotPathFor(projectPath);
    // The snapshot beside the project is offered only when it is a regular file. Answering No, or
    // having no such file, leads to the open-file dialog.
    if (!beside.isEmpty() && QFileInfo(beside).isFile() &&
        CMessageService::Get().Ask(
            m_dialogParent,
            QStringLiteral("与当前工程的快照比较吗?\n%1\n\n选择\"否\"可另选快照文件。")
                .arg(beside)))
        path = beside;
    if (path.isEmpty()) path = CMessageService::Get().AskOpenFile(m_dialogParent, FileFilter());
    if (path.isEmpty()) return;

    Snapshot file;
    QString error;
    // The file is read before the device, so an unreadable file costs no device reading.
    if (!ReadSnapshotFile(path, &file, &error)) {
        CMessageService::Get().Inform(m_dialogParent, error);
        return;
    }
    const std::optional<Snapshot> device = ReadDevice(&error);
    if (!device) {
        if (!error.isEmpty()) CMessageService::Get().Inform(m_dialogParent, error);
        return;
    }
    // The file goes first and the device second, in the same order as the dialog's columns.
    const kvs::snap::SnapshotDiff diff = kvs::snap::Diff(file, *device);
    if (diff.Empty()) {
        CMessageService::Get().Inform(m_dialogParent,
                                      QStringLiteral("下位机与快照一致: %1").arg(path));
        return;
    }
    CSnapshotDiffDialog dlg(diff, QStringLiteral("与下位机比较"),
                            QStringLiteral("快照 %1 与下位机的差异:").arg(path),
                            CSnapshotDiffDialog::Mode::Show, m_dialogParent);
    CMessageService::Get().Run(dlg);
}

// Asks no questions. Every failure or difference becomes one error line in the output pane, and a
// missing project or snapshot ends silently.
void CProjectSnapshots::ReportDrift(const QString& projectPath) {
    if (projectPath.isEmpty()) return;
    const QString beside = SnapshotPathFor(projectPath);
    if (!QFileInfo::exists(beside)) return;
    Snapshot file;
    QString error;
    if (!ReadSnapshotFile(beside, &file, &error)) {
        m_device.Log(LogLevel::Error, error);
        return;
    }
    const std::optional<Snapshot> device = ReadDevice(&error);
    if (!device) {
        if (!error.isEmpty()) m_device.Log(LogLevel::Error, error);
        return;
    }
    const kvs::snap::SnapshotDiff diff = kvs::snap::Diff(file, *device);
    if (diff.Empty()) return;
    m_device.Log(LogLevel::Error, QStringLiteral("下位机与工程快照 %1 不一致: %2")
                                      .arg(QFileInfo(beside).fileName(), DiffSummary(diff)));
}

void CProjectSnapshots::ProjectSaved(const QString& projectPath) {
    // With the setting off, nothing is read or written.
    if (!SnapshotBesideProject()) return;
    const QString beside = SnapshotPathFor(projectPath);
    QString error;
    const std::optional<Snapshot> snapshot = ReadDevice(&error);
    // The write is tried only when the reading succeeded; both kinds of failure share the log line
    // below.
    if (snapshot && WriteTextFile(beside, kvs::snap::WriteText(*snapshot), &error)) return;
    // A cancelled reading leaves the earlier snapshot, which no longer matches the project.
    if (error.isEmpty()) error = QStringLiteral("已取消");
    m_device.Log(LogLevel::Error, QStringLiteral("快照未写入 %1: %2").arg(beside, error));
}

bool CProjectSnapshots::MayOverwrite(const QString& currentProject) {
    if (currentProject.isEmpty()) return true;
    const QString beside = SnapshotPathFor(currentProject);
    if (!QFileInfo::exists(beside)) return true;
    const QString unsure = QStringLiteral("\n无法确认下位机是否已被修改。仍然打开吗?");
    Snapshot file;
    QString error;
    if (!ReadSnapshotFile(beside, &file, &error))
        return CMessageService::Get().Ask(m_dialogParent, error + unsure);
    const std::optional<Snapshot> device = ReadDevice(&error);
    if (!device) {
        if (error.isEmpty()) return false;  // the user cancelled the reading: stop here
        return CMessageService::Get().Ask(m_dialogParent, error + unsure);
    }
    const kvs::snap::SnapshotDiff diff = kvs::snap::Diff(file, *device);
    if (diff.Empty()) return true;
    CSnapshotDiffDialog dlg(
        diff, QStringLiteral("下位机已被修改"),
        QStringLiteral("下位机与当前工程的快照 %1 不同。打开的工程将覆盖下位机上的这些修改:")
            .arg(QFileInfo(beside).fileName()),
        CSnapshotDiffDialog::Mode::ConfirmOverwrite, m_dialogParent);
    // Only accepting the dialog, through the go-on button, allows the overwrite; cancelling or
    // closing it refuses.
    return CMessageService::Get().Run(dlg) == QDialog::Accepted;
}
