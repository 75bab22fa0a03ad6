// COutputModel: the output pane's lines as a Qt table model over the bounded history, newest
// first (row 0 is the newest line shown). It keeps which lines pass the filter, holds new lines
// back while paused (bounded as well, and counted), and tells its views exactly which rows
// came and went, so a view redraws only what changed.
//
// Threads: user-interface thread only; lines from other threads come through COutputIntake.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>
#include <deque>
#include <set>
#include <vector>

#include "app/output_history.h"
#include "app/output_line.h"

class COutputModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { IconColumn, TimeColumn, TextColumn, ColumnCount };
    static constexpr size_t kDefaultCapacity = 100000;

    explicit COutputModel(size_t capacity = kDefaultCapacity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Icon column: the level icon (Qt::UserRole: the level); time column: the time; text
    // column: the text, also as tooltip.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The line shown at a row (0 <= row < rowCount()).
    const OutputLine& Line(int row) const;
    // The lines shown, oldest first (what an export writes).
    std::vector<const OutputLine*> ShownLines() const;

    // Adds lines in arrival order: shown at once (rows inserted at the top, the oldest rows
    // removed at the bottom beyond the capacity), or held while paused. droppedBefore: lines
    // let go on their way here (the intake's count), added to Dropped().
    void Append(std::vector<OutputLine> lines, quint64 droppedBefore = 0);

    // While paused the rows stay as they are and new lines wait (the newest capacity of them);
    // resuming shows them.
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // Lines that arrived during the current pause (0 when not paused).
    quint64 ArrivedWhilePaused() const { return m_arrivedWhilePaused; }
    // Lines let go in all: from the history, from what a pause held back and on the way here.
    quint64 Dropped() const { return m_history.Dropped() + m_held.Dropped() + m_droppedBefore; }
    size_t Capacity() const { return m_history.Capacity(); }

    void SetFilter(const OutputFilter& filter);
    const OutputFilter& Filter() const { return m_filter; }
    // The components named by the lines so far, sorted.
    QStringList Components() const;

    // The next shown row after from (before it when !forward) whose text contains needle,
    // ignoring case, wrapping around; from = -1 starts at the newest (or oldest) end. -1 when
    // no row matches.
    int FindRow(const QString& needle, int from, bool forward) const;

  signals:
    // The paused or dropped count changed.
    void CountsChanged();
    // A line named a component not seen before.
    void ComponentsChanged();

  private:
    void Show(std::vector<OutputLine> lines);
    void Rebuild();
    quint64 PositionOfRow(int row) const { return m_shown[m_shown.size() - 1 - size_t(row)]; }

    COutputHistory m_history;
    COutputHistory m_held;        // lines that arrived while paused
    std::deque<quint64> m_shown;  // history positions passing the filter, oldest first
    OutputFilter m_filter;
    bool m_paused = false;
    quint64 m_arrivedWhilePaused = 0;
    quint64 m_droppedBefore = 0;
    std::set<QString> m_components;
    QIcon m_levelIcons[3];
};
