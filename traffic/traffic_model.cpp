/*
 * Keeps a bounded, filterable table of traffic events for Qt views. Each kept event gets a
 * sequence number counting up from m_firstSeq. m_rows holds the events in that order, and m_shown
 * holds, in ascending order, the sequences that pass the current filters, so a view row maps to an
 * event by subtracting m_firstSeq. Append adds events at once through AppendNow, or while paused
 * collects them in m_held, which SetPaused(false) passes to AppendNow. Filter changes rebuild
 * m_shown through Refilter.
 */
#include "traffic/traffic_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "traffic/traffic_texts.h"

// A bound below 1 is raised to 1, so the trimming below always keeps at least one event.
CTrafficModel::CTrafficModel(int bound, QObject* parent)
    : QAbstractTableModel(parent), m_bound(std::max(1, bound)) {}

// An empty batch returns before anything changes, so no signal is sent for it.
void CTrafficModel::Append(std::vector<TTrafficEvent> events) {
    if (events.empty()) return;
    if (!m_paused) {
        AppendNow(std::move(events));
        return;
    }
    for (TTrafficEvent& e : events) m_held.push_back(std::move(e));
    // Held events are capped at the same bound. With bound 3, two held and four new events make
    // six held; the first three are erased and counted as dropped.
    if (int(m_held.size()) > m_bound) {
        // The oldest held events go: the rows on screen stay as the user paused them.
        const size_t extra = m_held.size() - size_t(m_bound);
        m_held.erase(m_held.begin(), m_held.begin() + std::ptrdiff_t(extra));
        m_dropped += extra;
    }
    emit CountsChanged();
}

// Adds the batch to the kept rows, first trimming so that at most m_bound remain, and announces
// the removed and inserted rows to views around each change.
void CTrafficModel::AppendNow(std::vector<TTrafficEvent> events) {
    size_t skip = 0;
    // A batch larger than the bound keeps only its newest m_bound events, and the skipped ones
    // never get a sequence number.
    if (events.size() > size_t(m_bound)) {
        skip = events.size() - size_t(m_bound);
        m_dropped += skip;
    }
    const size_t incoming = events.size() - skip;
    const size_t total = m_rows.size() + incoming;
    // Example: bound 5, kept sequences 10 to 13, shown {11, 13} and three new events. Total is 7,
    // gone is 2 and firstKept is 12; lower_bound finds index 1, so one shown row is removed, and
    // the new events get sequences 14 to 16.
    if (total > size_t(m_bound)) {
        const size_t gone = total - size_t(m_bound);
        const uint64_t firstKept = m_firstSeq + gone;
        // lower_bound needs m_shown in ascending order. This holds because sequences are handed
        // out in increasing order and are only appended at the end.
        const auto shownGone =
            size_t(std::lower_bound(m_shown.begin(), m_shown.end(), firstKept) - m_shown.begin());
        if (shownGone > 0) {
            beginRemoveRows(QModelIndex(), 0, int(shownGone) - 1);
            m_shown.erase(m_shown.begin(), m_shown.begin() + std::ptrdiff_t(shownGone));
        }
        m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(gone));
        m_firstSeq = firstKept;
        m_dropped += gone;
        // endRemoveRows comes after m_rows and m_firstSeq are updated, because views may call
        // Event straight away and Event maps through both.
        if (shownGone > 0) endRemoveRows();
    }
    std::vector<uint64_t> passing;
    for (size_t i = skip; i < events.size(); ++i) {
        // This is the sequence of the event about to be pushed, so it must be taken before
        // push_back.
        const uint64_t seq = m_firstSeq + m_rows.size();
        if (Passes(events[i])) passing.push_back(seq);
        m_rows.push_back(std::move(events[i]));
    }
    // New passing rows always go after the existing shown rows, since their sequences are the
    // largest.
    if (!passing.empty()) {
        const int first = int(m_shown.size());
        beginInsertRows(QModelIndex(), first, first + int(passing.size()) - 1);
        m_shown.insert(m_shown.end(), passing.begin(), passing.end());
        endInsertRows();
    }
    emit CountsChanged();
}

// Sequences restart at 0 after the reset, and held events are discarded without ever being shown.
void CTrafficModel::Clear() {
    beginResetModel();
    m_rows.clear();
    m_shown.clear();
    m_held.clear();
    m_firstSeq = 0;
    m_dropped = 0;
    endResetModel();
    emit CountsChanged();
}

void CTrafficModel::SetPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    if (!paused && !m_held.empty()) {
        std::vector<TTrafficEvent> held;
        // Swapping empties m_held before AppendNow runs, so HeldCount is already 0 when AppendNow
        // emits CountsChanged.
        held.swap(m_held);
        AppendNow(std::move(held));
    }
    emit CountsChanged();
}

void CTrafficModel::SetCommandFilter(int cmd) {
    if (cmd == m_commandFilter) return;
    m_commandFilter = cmd;
    Refilter();
}

void CTrafficModel::SetTextFilter(const QString& text) {
    if (text == m_textFilter) return;
    m_textFilter = text;
    Refilter();
}

// With an empty text filter, every event that passes the command filter passes. Otherwise a
// case-insensitive match in the command name, operation, object or result text is enough.
bool CTrafficModel::Passes(const TTrafficEvent& e) const {
    if (m_commandFilter != kAllCommands && e.cmd != m_commandFilter) return false;
    if (m_textFilter.isEmpty()) return true;
    for (const QString& field :
         {traffic::CommandName(e.cmd), e.operation, e.object, traffic::ResultText(e)})
        if (field.contains(m_textFilter, Qt::CaseInsensitive)) return true;
    return false;
}

// Rebuilds the shown list from all kept rows with a full model reset, in ascending sequence order
// as AppendNow's lower_bound requires.
void CTrafficModel::Refilter() {
    beginResetModel();
    m_shown.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (Passes(m_rows[i])) m_shown.push_back(m_firstSeq + i);
    endResetModel();
}

// row must be below rowCount, and nothing checks it here. Example: firstSeq 12 and m_shown[0] 13
// give m_rows[1].
const TTrafficEvent& CTrafficModel::Event(int row) const {
    return m_rows[size_t(m_shown[size_t(row)] - m_firstSeq)];
}

// The pointers point into m_rows, so Clear destroys what they point to.
std::vector<const TTrafficEvent*> CTrafficModel::ShownEvents() const {
    std::vector<const TTrafficEvent*> out;
    out.reserve(m_shown.size());
    for (uint64_t seq : m_shown) out.push_back(&m_rows[size_t(seq - m_firstSeq)]);
    return out;
}

bool CTrafficModel::IsFault(const TTrafficEvent& e) {
    switch (e.kind) {
        case TTrafficEvent::Kind::Rejected:
        case TTrafficEvent::Kind::Lost:
            return true;
        case TTrafficEvent::Kind::Unsolicited:
            return false;
        case TTrafficEvent::Kind::Pair:
            // A pair counts as a fault whenever its result is anything but KVS_RESULT_DONE.
            return e.result != KVS_RESULT_DONE;
    }
    // Reached only for a kind value outside the listed enumerators.
    return false;
}

int CTrafficModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

int CTrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CTrafficModel::data(const QModelIndex& index, int role) const {
    // Rows past the shown count give an empty value instead of reaching Event.
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const TTrafficEvent& e = Event(index.row());
    if (role == Qt::ForegroundRole) {
        if (IsFault(e)) return QBrush(QColor(0xc0, 0x20, 0x20));
        if (e.kind == TTrafficEvent::Kind::Unsolicited) return QBrush(QColor(0x20, 0x50, 0xa0));
        return QVariant();
    }
    // The result text doubles as the tooltip, so the full text can be read when the column is too
    // narrow for it.
    if (role == Qt::ToolTipRole && index.column() == Result) return traffic::ResultText(e);
    if (role == Qt::TextAlignmentRole &&
        (index.column() == Request || index.column() == RoundTrip || index.column() == Size))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return QVariant();
    switch (index.column()) {
        case Time:
            return traffic::TimeText(e.timeUs);
        case Way:
            return traffic::WayName(e.way);
        case Command:
            // Lost-event rows leave the command cell empty.
            return e.kind == TTrafficEvent::Kind::Lost ? QString() : traffic::CommandName(e.cmd);
        case Request:
            return e.kind == TTrafficEvent::Kind::Pair ? QString::number(e.request) : QString();
        case Operation:
            return e.operation;
        case Object:
            return e.object;
        case Result:
            return traffic::ResultText(e);
        case RoundTrip:
            return traffic::RoundTripText(e);
        case Size:
            return traffic::SizeText(e);
        default:
            return QVariant();
    }
}

QVariant CTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    // The titles follow the Column enum order, and the range check below keeps section inside the
    // array.
    static const char* const kTitles[ColumnCount] = {"时间", "方式", "命令", "请求号", "操作",
                                                     "对象", "结果", "往返", "大小"};
    if (section < 0 || section >= ColumnCount) return QVariant();
    return QString::fromUtf8(kTitles[section]);
}
