// The recordings of this session that the analyzer keeps: the last 20, newest first, each with
// its sample points, period and trigger, when it was taken and where it came from (the device or
// a VCD file). The strip lists them and shows the one chosen; observers hear of every change.
// User-interface thread only.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <deque>

#include "analyzer/wave_export.h"

class CRecordingHistory : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxRecordings = 20;

    struct Entry {
        wave::Recording recording;
        QDateTime taken;
        QString file;  // the VCD it was read from; empty for a recording of the device
    };

    explicit CRecordingHistory(QObject* parent = nullptr) : QObject(parent) {}

    // Keeps e as the newest entry and lets the oldest go beyond 20. An empty recording, and one
    // of the device with the same samples as the newest of the device (read again by a
    // refresh), are not kept; false then.
    bool Add(Entry e);
    int Count() const { return int(m_entries.size()); }
    // Entry i, 0 being the newest.
    const Entry& At(int i) const { return m_entries.at(size_t(i)); }

  signals:
    // Entries were added or let go; the newest is at 0.
    void Changed();

  private:
    std::deque<Entry> m_entries;
};

// The line that lists an entry: its time, its source, its length and period
// ("14:03:05  2048 点 × 500 µs", "14:05:11  demo.vcd  2048 点 × 1 ms").
QString HistoryTitle(const CRecordingHistory::Entry& e);
