// CKorvessaDoc: the project document. A project file is the device's configuration text; the
// document never interprets it. Opening downloads the file's text to the device through the
// device model (which then forgets what it knew; the frame re-reads what the panes show),
// saving writes the text the device uploads. The document keeps
// the path, the title shown in the frame's caption, the modified flag and the recent files.
// User-interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "ui/pane_hooks.h"

class CDeviceModel;
class IProjectSnapshots;
class QWidget;

// What the document asks of the frame after its own device step.
class IDocumentFrame {
  public:
    virtual ~IDocumentFrame() = default;
    // Re-reads tree, diagram, grid, strip and running state after a download.
    virtual bool ReloadAfterDownload() = 0;
    // Clears the device's running project (its own failure message applies).
    virtual bool ClearProject() = 0;
};

class CKorvessaDoc : public QObject, public IDiagramDocument {
    Q_OBJECT
  public:
    // The longest configuration text one download carries (the library refuses longer ones
    // without sending anything).
    static constexpr qint64 kMaxProjectBytes = 65522;
    static constexpr int kRecentFileCount = 4;
    static QString FileFilter();  // "KVS Project files(*.kvs)"
    // The question asked before a new document clears a device that holds components.
    static QString ClearQuestion();

    // dialogParent: the window that message boxes and file dialogs belong to.
    CKorvessaDoc(CDeviceModel& model, IDocumentFrame& frame, QWidget* dialogParent);
    // Where saving writes the snapshot beside the project and opening asks before it
    // overwrites a device that no longer matches the open project's snapshot; null for
    // neither. Not owned.
    void SetSnapshots(IProjectSnapshots* snapshots) { m_snapshots = snapshots; }

    // A new document: empty path, title "无标题". The first one (at start-up) touches no
    // device. Every later one first offers to save changes, then, when the device holds
    // components, asks whether its whole configuration may be cleared (only Yes goes on),
    // and clears the device's project. False when the user stopped it.
    bool New();
    // Offers to save changes first, then reads the file, asks the snapshots whether the device
    // may be overwritten (False when not), and downloads it; on success the frame reloads. A
    // file that cannot be a configuration text (Refusal) is refused before anything is sent:
    // "文件不是有效的配置: <reason>", and the document keeps its name, its path and its
    // modified flag. Otherwise the document takes the file's name and the file joins the
    // recent list even when the device step failed. False when the user stopped it, the file
    // could not be read or was refused, or the device refused it (its message was shown).
    bool Open(const QString& path);
    // Why a file of size bytes starting with head cannot be a configuration text, "" when it
    // can: longer than one download carries, or holding a NUL byte (the text would end there).
    static QString Refusal(qint64 size, const QByteArray& head);
    // While the document is modified, asks "是否保存对 %1 的更改?": Yes saves (the store step),
    // No goes on without saving, Cancel stops. True when the command may go on. Before new,
    // open and exit.
    bool SaveModified();
    // Saves under the current path, asking for one when there is none / always (SaveAs).
    // False when the user cancelled or the save failed.
    bool Save();
    bool SaveAs();
    // The store step: the device's text into path, replacing the file only once it is whole
    // (a failed upload or write keeps what the file held, and the message says which). The
    // document takes the name and is no longer modified either way. A saved project gets its
    // snapshot beside it (see SetSnapshots).
    bool SaveTo(const QString& path);

    const QString& Path() const { return m_path; }
    // "无标题" for a new document, else the file's name.
    QString Title() const;
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified);
    // IDiagramDocument: a diagram item was pressed.
    void SetModifiedFlag() override { SetModified(true); }

    // The recent-file list (newest first, absolute paths), kept in the settings store.
    const QStringList& RecentFiles() const { return m_recent; }
    void AddRecentFile(const QString& path);

  signals:
    void TitleChanged(const QString& title);
    void RecentFilesChanged();

  private:
    void SetPath(const QString& path);
    bool DeviceHoldsComponents();
    // The file dialog for a save; "" when cancelled. A name without suffix gets ".kvs".
    QString AskSavePath();

    CDeviceModel& m_model;
    IDocumentFrame& m_frame;
    IProjectSnapshots* m_snapshots = nullptr;
    QWidget* m_dialogParent;
    QString m_path;
    bool m_firstNew = true;
    bool m_modified = false;
    QStringList m_recent;
};
