/*
 * Serves the pane's rows from a bounded history. Append sends each batch either to the held
 * history while paused or to Show, which removes dropped rows, filters the new lines and inserts
 * those that pass at the top. m_shown holds the history positions of passing lines oldest first,
 * so its last entry is row 0 and its first is the bottom row; SetFilter and the over-capacity path
 * rebuild it whole. CountsChanged and ComponentsChanged tell the pane when its counters or its
 * component list changed.
 */
#include "app/output_model.h"

#include "ui/icons.h"

COutputModel::COutputModel(size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), m_history(capacity), m_held(capacity) {
    // Icons are built once for levels 1 to 3, and data looks them up by level - 1.
    for (int level = 1; level <= 3; ++level) m_levelIcons[level - 1] = LevelIcon(level);
}

int COutputModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_shown.size());
}

int COutputModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant COutputModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const OutputLine& line = Line(index.row());
    switch (index.column()) {
        case IconColumn:
            if (role == Qt::DecorationRole && line.level >= 1 && line.level <= 3)
                return m_levelIcons[line.level - 1];
            // UserRole on the icon column gives the raw level, even for levels that show no icon.
            if (role == Qt::UserRole) return line.level;
            break;
        case TimeColumn:
            if (role == Qt::DisplayRole) return line.time;
            break;
        case TextColumn:
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return line.text;
            break;
    }
    return QVariant();
}

QVariant COutputModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    switch (section) {
        case IconColumn:
            return QStringLiteral("信息类别");
        case TimeColumn:
            return QStringLiteral("时间");
        case TextColumn:
            return QStringLiteral("信息内容");
    }
    return QVariant();
}

Qt::ItemFlags COutputModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

const OutputLine& COutputModel::Line(int row) const { return m_history.At(PositionOfRow(row)); }

std::vector<const OutputLine*> COutputModel::ShownLines() const {
    std::vector<const OutputLine*> lines;
    lines.reserve(m_shown.size());
    for (quint64 position : m_shown) lines.push_back(&m_history.At(position));
    return lines;
}

void COutputModel::Append(std::vector<OutputLine> lines, quint64 droppedBefore) {
    if (droppedBefore > 0) {
        m_droppedBefore += droppedBefore;
        // Lines that never arrived still arrived while paused.
        if (m_paused) m_arrivedWhilePaused += droppedBefore;
        emit CountsChanged();
    }
    if (lines.empty()) return;
    bool newComponent = false;
    // Records every new component name but emits ComponentsChanged at most once per batch, however
    // many names are new.
    for (const OutputLine& line : lines)
        if (!line.component.isEmpty() && m_components.insert(line.component).second)
            newComponent = true;
    if (newComponent) emit ComponentsChanged();
    if (m_paused) {
        m_arrivedWhilePaused += lines.size();
        m_held.Append(std::move(lines));
        emit CountsChanged();
        return;
    }
    Show(std::move(lines));
}

void COutputModel::Show(std::vector<OutputLine> lines) {
    // Drops must be computed from the current size before the batch is moved into the history.
    const size_t drops = m_history.DropsFor(lines.size());
    if (lines.size() >= m_history.Capacity()) {
        // The batch alone replaces everything: one reset says it all.
        beginResetModel();
        m_history.Append(std::move(lines));
        Rebuild();
        endResetModel();
        emit CountsChanged();
        return;
    }
    // The oldest lines go first, from the bottom rows, while their data is still there.
    const quint64 newBegin = m_history.Begin() + drops;
    size_t gone = 0;
    while (gone < m_shown.size() && m_shown[gone] < newBegin) ++gone;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), rowCount() - int(gone), rowCount() - 1);
        m_shown.erase(m_shown.begin(), m_shown.begin() + std::ptrdiff_t(gone));
        endRemoveRows();
    }
    // Then the new ones arrive at the top, newest first.
    std::vector<quint64> passing;
    // The batch will occupy positions End() to End()+n-1, so the filter is applied while the lines
    // are still in hand, before they are moved away.
    const quint64 first = m_history.End();
    for (size_t i = 0; i < lines.size(); ++i)
        if (m_filter.Matches(lines[i])) passing.push_back(first + i);
    m_history.Append(std::move(lines));
    if (!passing.empty()) {
        beginInsertRows(QModelIndex(), 0, int(passing.size()) - 1);
        m_shown.insert(m_shown.end(), passing.begin(), passing.end());
        endInsertRows();
    }
    if (drops > 0) emit CountsChanged();
}

void COutputModel::Rebuild() {
    m_shown.clear();
    for (quint64 p = m_history.Begin(); p < m_history.End(); ++p)
        if (m_filter.Matches(m_history.At(p))) m_shown.push_back(p);
}

void COutputModel::SetPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    // Both pausing and resuming clear the arrival counter. Resuming shows all held lines in one
    // batch, as though they had just arrived.
    m_arrivedWhilePaused = 0;
    if (!paused) Show(m_held.TakeAll());
    emit CountsChanged();
}

void COutputModel::SetFilter(const OutputFilter& filter) {
    // An equal filter returns early, so setting the same filter again does not reset the view.
    if (filter == m_filter) return;
    beginResetModel();
    m_filter = filter;
    Rebuild();
    endResetModel();
}

QStringList COutputModel::Components() const {
    return QStringList(m_components.begin(), m_components.end());
}

// Rows wrap around: with 5 rows, searching forward from row 4 checks rows 0, 1, 2, 3 and then 4,
// so the starting row is checked last. An out-of-range from starts at row 0 going forward or at
// the last row going backward, and the double modulo keeps the index non-negative when from - step
// falls below zero.
int COutputModel::FindRow(const QString& needle, int from, bool forward) const {
    const int rows = rowCount();
    if (needle.isEmpty() || rows == 0) return -1;
    if (from < 0 || from >= rows) from = forward ? -1 : rows;
    for (int step = 1; step <= rows; ++step) {
        const int row = ((forward ? from + step : from - step) % rows + rows) % rows;
        if (Line(row).text.contains(needle, Qt::CaseInsensitive)) return row;
    }
    return -1;
}
