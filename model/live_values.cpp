#include "model/live_values.h"

#include <algorithm>

#include "device/gbk_text.h"
#include "model/batch_plan.h"

namespace {
// How often values the device refused are asked for again, alone.
constexpr int kRefusedRetryMs = 2000;
// A refresh held back (gate, no link) looks again after this long.
constexpr int kHeldBackMs = 50;
// The wait of a refresh request over a fast link.
constexpr int kFastWaitMs = 500;
// What a value is taken to take in a reply before one was seen.
constexpr int kGuessedValueBytes = 8;
constexpr int kFrameBytes = 6;

bool SplitName(const QString& name, QString* component, QString* attribute) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= name.size()) return false;
    *component = name.left(dot);
    *attribute = name.mid(dot + 1);
    return true;
}

// One refresh request: the device's request wait is ms, and no busy hook runs (a refresh is
// not the user's request: it shows no busy cursor and drops none of the user's input).
class CRefreshRequest {
  public:
    CRefreshRequest(CDevice& device, int ms)
        : m_device(device), m_oldWait(device.RequestWait()), m_oldHook(device.BusyHook()) {
        m_device.SetRequestWait(ms);
        m_device.SetBusyHook(nullptr);
    }
    ~CRefreshRequest() {
        m_device.SetBusyHook(m_oldHook);
        m_device.SetRequestWait(m_oldWait);
    }
    CRefreshRequest(const CRefreshRequest&) = delete;
    CRefreshRequest& operator=(const CRefreshRequest&) = delete;

  private:
    CDevice& m_device;
    int m_oldWait;
    IBusyHook* m_oldHook;
};
}  // namespace

CLiveValues::CLiveValues(CDeviceModel& model, QObject* parent) : QObject(parent), m_model(model) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CLiveValues::Step);
}

CLiveValues::~CLiveValues() = default;

void CLiveValues::SetNames(const QStringList& names) {
    if (names == m_names) return;
    m_names = names;
    QHash<QString, TLiveValue> kept;
    for (const QString& name : m_names) kept.insert(name, m_values.value(name));
    m_values.swap(kept);
    m_pending.clear();  // the refresh under way asked for the old names
    m_probesLeft = 0;
}

void CLiveValues::SetLink(LinkWay way, int baud) {
    m_way = way;
    m_baud = baud;
}

void CLiveValues::SetActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    m_pending.clear();
    m_probesLeft = 0;
    if (active) {
        m_refreshes = 0;
        Schedule(0);
    } else {
        m_timer.stop();
    }
}

const TLiveValue* CLiveValues::Value(const QString& name) const {
    auto it = m_values.constFind(name);
    return it == m_values.constEnd() ? nullptr : &*it;
}

int CLiveValues::RefreshWaitMs() const {
    if (m_way != LinkWay::Serial) return kFastWaitMs;
    // A full request and a reply of the same size must fit, with room for the device.
    return std::max(kFastWaitMs,
                    LineTimeMs(2 * (kBatchMessageLimit + kFrameBytes), m_baud) + kFastWaitMs);
}

int CLiveValues::ExchangeBytes() const {
    int bytes = 0;
    for (const QStringList& group : SplitBatchNames(m_planned, kBatchMessageLimit)) {
        bytes += BatchMessageBytes(group) + kFrameBytes;  // the request
        int reply = 12 + 1 + kFrameBytes;
        for (const QString& name : group) {
            const TLiveValue v = m_values.value(name);
            reply += (v.state == TLiveValue::State::Known ? int(ToGbk(v.value).size())
                                                          : kGuessedValueBytes) +
                     1;
        }
        bytes += reply;
    }
    return bytes;
}

void CLiveValues::Schedule(int ms) { m_timer.start(std::max(0, ms)); }

void CLiveValues::StartRefresh() {
    m_pending.clear();
    m_spentMs = 0;
    const int64_t now = CDeviceModel::NowMs();
    const bool retryRefused = now - m_lastRetryOfRefusedMs >= kRefusedRetryMs;
    if (retryRefused) m_lastRetryOfRefusedMs = now;
    m_planned = m_names;
    if (m_extra) {
        for (const QString& name : m_extra()) {
            if (m_planned.contains(name)) continue;
            m_planned << name;
            if (!m_values.contains(name)) m_values.insert(name, TLiveValue());
        }
    }
    QStringList listed;
    QStringList alone;
    for (const QString& name : m_planned) {
        const bool refused = m_values.value(name).state == TLiveValue::State::Refused;
        if (refused && !retryRefused) continue;
        if (m_batchRefused || refused || m_alone.contains(name) || !BatchListable(name))
            alone << name;
        else
            listed << name;
    }
    for (const QStringList& group : SplitBatchNames(listed, kBatchMessageLimit))
        m_pending.push_back({group, true, false});
    for (const QString& name : alone) m_pending.push_back({{name}, false, false});
}

void CLiveValues::Step() {
    if (!m_active) return;
    if (!m_model.Connected() || m_model.Device().Operation() || (m_gate && !m_gate())) {
        Schedule(kHeldBackMs);
        return;
    }
    if (m_pending.empty()) StartRefresh();
    if (m_pending.empty()) {  // nothing to read
        Schedule(m_periodMs);
        return;
    }
    const TRequest request = m_pending.front();
    m_pending.erase(m_pending.begin());
    QElapsedTimer spent;
    spent.start();
    const bool wasSilent = m_silent;
    m_silent = false;  // until this request goes unanswered
    {
        CRefreshRequest scope(m_model.Device(), RefreshWaitMs());
        // The traffic pane names these requests after the view that makes them.
        CDeviceOperationTag tag(m_model.Device(), QStringLiteral("实时数值"));
        if (request.batch)
            ReadBatch(request.names);
        else
            ReadAlone(request.names.value(0), request.probe);
    }
    m_spentMs += int(spent.elapsed());
    if (m_silent) {
        if (!wasSilent) emit SilenceChanged(true);
        m_pending.clear();
        m_probesLeft = 0;
        Emit();
        Schedule(kLiveSilentRetryMs);
        return;
    }
    if (wasSilent) emit SilenceChanged(false);
    Emit();
    if (!m_pending.empty()) {
        Schedule(0);  // the next request of this refresh, after what else waits in the loop
        return;
    }
    FinishRefresh();
}

void CLiveValues::FinishRefresh() {
    ++m_refreshes;
    const int base = LiveBasePeriodMs(m_way, m_baud, ExchangeBytes());
    const int delay = LiveDelayMs(base, m_spentMs);
    m_periodMs = m_spentMs + delay;
    UpdateStaleness();
    Emit();
    Schedule(delay);
}

void CLiveValues::ReadBatch(const QStringList& names) {
    const DeviceResult<QStringList> r = m_model.ReadValues(names);
    switch (r.outcome) {
        case DeviceOutcome::Done:
            for (qsizetype i = 0; i < names.size(); ++i)
                Learn(names[i], TLiveValue::State::Known, r.value.value(i));
            break;
        case DeviceOutcome::Refused: {
            // One refused name refuses the whole batch: ask each alone, before anything else.
            std::vector<TRequest> alone;
            for (const QString& name : names) alone.push_back({{name}, false, true});
            m_pending.insert(m_pending.begin(), alone.begin(), alone.end());
            m_probesLeft = int(names.size());
            m_probesRefused = 0;
            break;
        }
        case DeviceOutcome::Malformed: {
            // The model logged it and nothing of it is used. A value holding ';' spoils the
            // list the same way: each is read alone once, and such values stay alone.
            ++m_malformed;
            std::vector<TRequest> alone;
            for (const QString& name : names) alone.push_back({{name}, false, false});
            m_pending.insert(m_pending.begin(), alone.begin(), alone.end());
            break;
        }
        case DeviceOutcome::NoAnswer:
        case DeviceOutcome::NotSent:
            NoAnswer();
            break;
    }
}

void CLiveValues::ReadAlone(const QString& name, bool probe) {
    QString component, attribute;
    if (!SplitName(name, &component, &attribute)) {
        Learn(name, TLiveValue::State::Refused, QString());
        return;
    }
    const DeviceResult<QString> r = m_model.ReadValue(component, attribute);
    switch (r.outcome) {
        case DeviceOutcome::Done:
            if (r.value.contains(QLatin1Char(';'))) m_alone.insert(name);
            Learn(name, TLiveValue::State::Known, r.value);
            break;
        case DeviceOutcome::Refused:
            Learn(name, TLiveValue::State::Refused, QString());
            if (probe) ++m_probesRefused;
            break;
        case DeviceOutcome::Malformed:
            ++m_malformed;
            break;
        case DeviceOutcome::NoAnswer:
        case DeviceOutcome::NotSent:
            NoAnswer();
            return;
    }
    if (probe && m_probesLeft > 0 && --m_probesLeft == 0 && m_probesRefused == 0 &&
        !m_batchRefused) {
        // Every value of the refused batch reads alone: the device does not do batch reads.
        m_batchRefused = true;
        m_model.Device().Log(LogLevel::Normal,
                             QStringLiteral("下位机不接受批量读取, 实时数值改为逐个读取"));
    }
}

void CLiveValues::Learn(const QString& name, TLiveValue::State state, const QString& value) {
    auto it = m_values.find(name);
    if (it == m_values.end()) return;  // no longer asked for
    TLiveValue& v = *it;
    const bool changed = v.state != state || v.value != value || v.stale;
    v.state = state;
    v.value = state == TLiveValue::State::Known ? value : QString();
    v.readAtMs = CDeviceModel::NowMs();
    v.stale = false;
    if (changed) m_changed << name;
}

void CLiveValues::NoAnswer() {
    m_silent = true;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (it->stale) continue;
        it->stale = true;
        m_changed << it.key();
    }
}

void CLiveValues::UpdateStaleness() {
    const int64_t now = CDeviceModel::NowMs();
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        const bool stale = LiveValueStale(it->readAtMs, now, m_periodMs);
        if (stale == it->stale) continue;
        it->stale = stale;
        m_changed << it.key();
    }
}

void CLiveValues::Emit() {
    if (m_changed.isEmpty()) return;
    m_changed.removeDuplicates();
    const QStringList changed = m_changed;
    m_changed.clear();
    emit ValuesChanged(changed);
}
