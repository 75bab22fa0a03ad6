// The program's snapshot commands over the device-call layer: "导出快照…" (the device's
// snapshot into a file), "与下位机比较…" (a snapshot file, or the one beside the open project,
// against the device, in CSnapshotDiffDialog), the snapshot written beside a saved project,
// the question before a download overwrites a device that no longer matches the open
// project's snapshot, and the line in the output pane when a device connects that differs.
//
// Reading a device shows a progress dialog when it takes longer than half a second; its
// cancel button stops the reading at the next request. All requests of one reading form one
// operation: a silent device costs one wait, reported once.
// User-interface thread only.
#pragma once

#include <QString>
#include <optional>

#include "device/device.h"
#include "snapshot/snapshot.h"

class QWidget;

// What the project document asks around saving and opening.
class IProjectSnapshots {
  public:
    virtual ~IProjectSnapshots() = default;
    // The project was saved to projectPath: its snapshot goes beside it (when the setting is
    // on). A failure is reported in the output pane; the project file stays saved.
    virtual void ProjectSaved(const QString& projectPath) = 0;
    // Before a download replaces the device's configuration, with the project now open
    // ("" for none): true when the device still matches that project's snapshot, or there is
    // none, or the user chose to go on after seeing the differences.
    virtual bool MayOverwrite(const QString& currentProject) = 0;
};

class CProjectSnapshots : public IProjectSnapshots {
  public:
    // dialogParent: the window that progress, message boxes and the dialog belong to.
    CProjectSnapshots(CDevice& device, QWidget* dialogParent);

    // Reads the device; nullopt with *error (for the user) when the reading failed, and with
    // *error empty when the user cancelled it.
    std::optional<kvs::snap::Snapshot> ReadDevice(QString* error);

    // "导出快照…": asks for a file and writes the device's snapshot into it.
    void ExportSnapshot();
    // "与下位机比较…": with a project open whose snapshot exists, asks whether to use that
    // one, else (or on No) asks for a file; shows the differences, or says there are none.
    void CompareWithDevice(const QString& projectPath);
    // After a connect: one line in the output pane when the open project has a snapshot and
    // the device differs from it (with the number of differences), or when either could not
    // be read.
    void ReportDrift(const QString& projectPath);

    void ProjectSaved(const QString& projectPath) override;
    bool MayOverwrite(const QString& currentProject) override;

    static QString FileFilter();  // "快照文件(*.snapshot.txt *.txt)"

  private:
    CDevice& m_device;
    QWidget* m_dialogParent;
};
