// CTrafficPane: the "通讯记录" pane. While observing it receives every request/reply pair,
// unsolicited message and rejected frame of the link through the device-call layer, shows them
// in a table (CTrafficModel) with a command filter, a text filter, a pause and "保存抓包…"
// (the shown rows as a pcapng capture), and above the table the link's retransmission
// numbers. The frame turns observation on while the pane is open.
#pragma once

#include <QWidget>

#include "device/device.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;
class CTrafficFeed;
class CTrafficModel;

class CTrafficPane : public QWidget {
    Q_OBJECT
  public:
    // How often the link's numbers are read while observing (ms).
    static constexpr int kStatsMs = 1000;

    explicit CTrafficPane(CDevice& device, QWidget* parent = nullptr);
    ~CTrafficPane() override;

    // Starts or ends the observation of the link (ending waits for the last event delivered).
    void SetObserving(bool on);
    bool Observing() const { return m_observing; }
    // Adds what the feed holds now (the feed also does this itself every interval).
    void TakeEvents();
    // Writes the shown rows into a pcapng file; false (after a message) when it fails.
    bool SaveShown(const QString& path);
    // Reads the link's numbers into the header now.
    void RefreshStats();

    CTrafficModel& Model() const { return *m_model; }
    QTableView* Table() const { return m_table; }
    QString StatsLine() const;
    QString NoticeLine() const;

    // The notice under the filters when events went at the bound, or were lost ("" if none).
    static QString DroppedNotice(uint64_t dropped, int bound, int held);

  private:
    void OnSave();
    void UpdateNotice();

    CDevice& m_device;
    CTrafficModel* m_model;
    CTrafficFeed* m_feed;
    QTimer* m_statsTimer;
    QComboBox* m_command = nullptr;
    QLineEdit* m_text = nullptr;
    QCheckBox* m_pause = nullptr;
    QLabel* m_stats = nullptr;
    QLabel* m_notice = nullptr;
    QTableView* m_table = nullptr;
    bool m_observing = false;
};
