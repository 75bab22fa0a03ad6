// The docking pane "输出": the application's message log on screen. Every line logged through
// the device-call layer (the library's own reports, monitor events, the controller's
// information lines) arrives here newest first, with its level icon, time and text.
//
// It keeps up with floods: lines wait in COutputIntake and are taken in batches, at most once
// every kFlushIntervalMs, so repaints coalesce; the history is bounded (COutputModel) and the
// pane says "已丢弃 %1 条" once old lines go. "暂停" freezes the rows while capturing goes on in
// the background and shows how many lines arrived meanwhile. A filter (text, level,
// component), a find bar (Ctrl+F inside the pane) and the export of the shown lines to CSV
// and JSON work on what the pane holds; the file logger given to AttachLog keeps every line,
// whatever the pane drops.
//
// Threads: the device's log receiver runs on any thread and only queues the line (and hands
// it to the file logger). Everything else runs on the user-interface thread.
#pragma once

#include <QDockWidget>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include "app/output_intake.h"
#include "app/output_model.h"

class CDevice;
class CxLog;
class QComboBox;
class QLabel;
class QLineEdit;
class QThread;
class QToolButton;

// The list: a view over COutputModel with the level icon, time and text columns and no
// header. While the user reads older lines (scrolled away from the top), new lines arriving
// at the top leave the rows on screen where they are.
class COutputList : public QTableView {
    Q_OBJECT
  public:
    static constexpr int kIconWidth = 20;
    static constexpr int kTimeWidth = 60;

    explicit COutputList(COutputModel* model, QWidget* parent = nullptr);
    // Widths: icon 20, time 60, text the rest of the pane's width less the 2-pixel frame (the
    // pane's width minus 82 pixels).
    void LayoutColumns(int paneWidth);
    // The time column's font: the list's, smaller where "HH:MM:SS" would not fit in 60 pixels.
    const QFont& TimeFont() const { return m_timeFont; }
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

  private:
    QFont m_timeFont;
    int m_topBeforeInsert = 0;
};

class COutputBar : public QDockWidget {
    Q_OBJECT
  public:
    static constexpr int kPaneId = 149;
    // The shortest time between two batches taken from the intake (and so between repaints).
    static constexpr int kFlushIntervalMs = 40;

    explicit COutputBar(QWidget* parent = nullptr,
                        size_t capacity = COutputModel::kDefaultCapacity);
    ~COutputBar() override;

    COutputList* List() const { return m_list; }
    COutputModel* Model() const { return m_model; }

    // Shows the lines that device logs from now on, and queues each to fileLog as well when
    // one is given; DetachLog (or destruction) stops that. The device and the logger must
    // outlive the attachment.
    void AttachLog(CDevice& device, CxLog* fileLog = nullptr);
    void DetachLog();

    // Takes every line waiting in the intake now (the coalescing timer does it otherwise).
    void Flush();
    // "暂停" pressed or released.
    void SetPaused(bool paused);
    // Starts writing the shown lines, oldest first, to path as CSV or JSON. The lines are
    // copied at once; forming and writing the file (seconds for a full pane) runs on a thread
    // of its own, so the window stays responsive, and ExportFinished tells the outcome (a
    // failure is also reported to the user). false, and nothing started, while an export
    // runs. The pane waits for a running export when it is destroyed.
    enum class ExportFormat { Csv, Json };
    bool Export(const QString& path, ExportFormat format);
    bool ExportRunning() const { return m_exportThread != nullptr; }
    // Ctrl+F: shows the find bar; FindNext moves the selection to the next line (towards
    // older lines when forward) that contains the find text, the selected line included when
    // the text changed since the last search.
    void ShowFindBar();
    bool FindNext(bool forward);
    QLineEdit* FindEdit() const { return m_findEdit; }
    QLabel* CountsLabel() const { return m_countsLabel; }

  signals:
    void ExportFinished(bool ok);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    QWidget* CreateToolRow();
    QWidget* CreateFindBar();
    void OnWake();
    void ApplyFilter();
    void UpdateCounts();
    void UpdateComponents();
    void AskExport(ExportFormat format);

    COutputModel* m_model;
    COutputIntake m_intake;
    COutputList* m_list;
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
    CDevice* m_logDevice = nullptr;

    QToolButton* m_pauseButton = nullptr;
    QToolButton* m_exportButton = nullptr;
    QThread* m_exportThread = nullptr;
    QLineEdit* m_filterEdit = nullptr;
    QComboBox* m_levelBox = nullptr;
    QComboBox* m_componentBox = nullptr;
    QLabel* m_countsLabel = nullptr;
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QLabel* m_findStatus = nullptr;
    QString m_lastFind;
};
