// CTrafficModel: the traffic pane's table, one row per request/reply pair, unsolicited
// message, rejected frame or count of lost events, oldest first. It keeps the last `bound`
// events (older ones go and are counted), shows those that pass the command and text filters,
// and while paused holds new events back (within the same bound) so the table stands still.
// Qt Core only: tests drive it without a window.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

#include "device/device_traffic.h"

class CTrafficModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kDefaultBound = 50000;
    // The command filter that lets every command through.
    static constexpr int kAllCommands = -2;
    enum Column {
        Time,
        Way,
        Command,
        Request,
        Operation,
        Object,
        Result,
        RoundTrip,
        Size,
        ColumnCount
    };

    explicit CTrafficModel(int bound = kDefaultBound, QObject* parent = nullptr);

    // Adds events in the order they happened.
    void Append(std::vector<TTrafficEvent> events);
    // Removes every event and resets the count of dropped ones.
    void Clear();

    // Paused, new events wait; resuming adds them.
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    int HeldCount() const { return int(m_held.size()); }

    // kAllCommands, or one command code (-1: events without a message head).
    void SetCommandFilter(int cmd);
    int CommandFilter() const { return m_commandFilter; }
    // Rows whose command, operation, object names, result or reason contain text (any case).
    void SetTextFilter(const QString& text);

    int Bound() const { return m_bound; }
    // Events kept (shown or not) and events dropped at the bound since the last Clear.
    int KeptCount() const { return int(m_rows.size()); }
    uint64_t DroppedCount() const { return m_dropped; }
    // The event of a shown row.
    const TTrafficEvent& Event(int row) const;
    // The shown events, oldest first (what "保存抓包…" writes).
    std::vector<const TTrafficEvent*> ShownEvents() const;
    // Rows that went wrong: rejected bytes, lost events, pairs without a good reply.
    static bool IsFault(const TTrafficEvent& event);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  signals:
    // The kept, dropped or held counts changed.
    void CountsChanged();

  private:
    bool Passes(const TTrafficEvent& event) const;
    void Refilter();
    void AppendNow(std::vector<TTrafficEvent> events);

    int m_bound;
    std::deque<TTrafficEvent> m_rows;  // kept events; m_rows[i] has sequence m_firstSeq + i
    uint64_t m_firstSeq = 0;
    std::deque<uint64_t> m_shown;  // sequences of the rows that pass the filters
    std::vector<TTrafficEvent> m_held;
    uint64_t m_dropped = 0;
    bool m_paused = false;
    int m_commandFilter = kAllCommands;
    QString m_textFilter;
};
