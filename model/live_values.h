// CLiveValues: the values of a set of attributes ("comp.attr"), read again and again while the
// live view is on, with what a pane needs to draw them honestly: the value, when it was read,
// whether the device refused it, and whether the device answers at all.
//
// A refresh reads the names with batch reads (command 18, split by SplitBatchNames), one request
// per turn of the event loop, so that a user's request waits behind at most one refresh request.
// The reads go through the device model, whose observers (the property grid) follow them. Then
// the next refresh waits as LiveDelayMs says.
//
// - A batch the device refuses is read again one value at a time: the values it refuses are
//   refused (and retried alone now and then), and when every value reads alone the device is
//   taken not to know the batch read: from then on every value is read alone, at the pace the
//   delay rule gives.
// - A batch reply with another number of values than asked, or unreadable, is refused whole
//   (the model logs it, MalformedReplies counts it): nothing of it is drawn, and its values are
//   read alone instead. A value that holds ';' (which splits the reply's list wrongly) is read
//   alone from then on.
// - A request without an answer ends the refresh: the device is taken as silent (one
//   SilenceChanged), every value grows old, and a single request asks again every
//   kLiveSilentRetryMs until the device answers; then the refresh resumes by itself.
// Refresh reads wait RefreshWaitMs for their answer (the device's request wait is set for them
// and put back after), so a silent device costs one short wait, not one per refresh. They run
// without the device's busy hook: no busy cursor, and the user's input is never dropped for
// them.
//
// Threads: user-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "model/device_model.h"
#include "model/live_plan.h"

inline constexpr int kLiveSilentRetryMs = 1000;

struct TLiveValue {
    enum class State { Unknown, Known, Refused };
    State state = State::Unknown;
    QString value;         // the last value read (Known)
    int64_t readAtMs = 0;  // CDeviceModel::NowMs() of the last answer for it
    bool stale = true;     // older than two refresh periods (or never read)
};

class CLiveValues : public QObject {
    Q_OBJECT
  public:
    explicit CLiveValues(CDeviceModel& model, QObject* parent = nullptr);
    ~CLiveValues() override;

    // The names to keep fresh, "comp.attr", in the order they are read. Names no longer asked
    // for are forgotten; new ones start Unknown.
    void SetNames(const QStringList& names);
    const QStringList& Names() const { return m_names; }
    // Further names asked for at the start of every refresh (the property grid's attributes),
    // read after the set names. Null: none.
    void SetExtraNames(std::function<QStringList()> extra) { m_extra = std::move(extra); }

    // The link the refresh fits its pace to (baud only counts for serial).
    void SetLink(LinkWay way, int baud);
    // Starts or stops the refreshing. Stopping forgets nothing; starting refreshes at once.
    void SetActive(bool active);
    bool Active() const { return m_active; }
    // Asked before every request of a refresh; false holds the refresh back (a dialog, a drag,
    // a device operation of the program's own) until the next turn. Null: always allowed.
    void SetGate(std::function<bool()> gate) { m_gate = std::move(gate); }

    const TLiveValue* Value(const QString& name) const;
    bool Silent() const { return m_silent; }
    bool BatchRefused() const { return m_batchRefused; }
    int MalformedReplies() const { return m_malformed; }
    // The period the values' age is judged by: the last refresh's time and delay.
    int PeriodMs() const { return m_periodMs; }
    // Refreshes completed since SetActive(true).
    int Refreshes() const { return m_refreshes; }
    int RefreshWaitMs() const;

  signals:
    // These values changed: a new value, refused, or grown old (stale) or fresh again.
    void ValuesChanged(const QStringList& names);
    // The device stopped (true) or started again (false) answering the refresh.
    void SilenceChanged(bool silent);

  private:
    void Step();
    void StartRefresh();
    void FinishRefresh();
    void ReadBatch(const QStringList& names);
    void ReadAlone(const QString& name, bool probe);
    // Records an answer; true when the drawn value changed.
    void Learn(const QString& name, TLiveValue::State state, const QString& value);
    void NoAnswer();
    void UpdateStaleness();
    void Emit();
    void Schedule(int ms);
    int ExchangeBytes() const;

    CDeviceModel& m_model;
    QStringList m_names;
    QHash<QString, TLiveValue> m_values;
    std::function<bool()> m_gate;
    std::function<QStringList()> m_extra;
    QSet<QString> m_alone;  // values that hold ';' and cannot travel in a batch reply
    QStringList m_planned;  // the names of the refresh under way: set and extra
    QTimer m_timer;
    QElapsedTimer m_spent;  // since the current refresh started
    int m_spentMs = 0;      // its request time so far
    LinkWay m_way = LinkWay::Udp;
    int m_baud = 0;
    bool m_active = false;
    bool m_silent = false;
    bool m_batchRefused = false;
    int m_malformed = 0;
    int m_periodMs = kLiveFastPeriodMs;
    int m_refreshes = 0;
    int64_t m_lastRetryOfRefusedMs = 0;
    // The refresh under way: its requests still to make (groups of names; one name read alone).
    struct TRequest {
        QStringList names;
        bool batch = true;   // false: one name, read alone
        bool probe = false;  // read alone after the device refused its batch
    };
    std::vector<TRequest> m_pending;
    int m_probesLeft = 0;     // alone reads left of a refused batch
    int m_probesRefused = 0;  // of them, refused
    QStringList m_changed;
};
