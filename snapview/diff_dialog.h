// The dialog that shows what differs between a snapshot and the device: a summary line, the
// tree of DiffRows (columns: item, value in the snapshot, value on the device) and a button
// that exports the list as text. Shown either to look (a close button) or to ask whether a
// download may go on over the differences (go on / cancel).
// User-interface thread only.
#pragma once

#include <QDialog>

#include "snapshot/snapshot_diff.h"

class QTreeWidget;

class CSnapshotDiffDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Mode { Show, ConfirmOverwrite };

    // heading: the line above the summary (what was compared with what).
    CSnapshotDiffDialog(const kvs::snap::SnapshotDiff& diff, const QString& title,
                        const QString& heading, Mode mode, QWidget* parent = nullptr);

    QTreeWidget* Tree() const { return m_tree; }
    // Asks for a file and writes the difference into it as lines; a failure is reported.
    void ExportList();

  private:
    kvs::snap::SnapshotDiff m_diff;
    QTreeWidget* m_tree = nullptr;
};
