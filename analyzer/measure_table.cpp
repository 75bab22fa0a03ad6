/*
 * Builds the measurement table's rows from a measurement, then shows them in a three-column table.
 * MeasureRows turns the measurement into six rows: period, frequency, high, low, duty and edges. A
 * statistics row carries three rounded cells, and any other row carries one cell that spans the
 * three. Every row also carries a tooltip with exact values, or a reason when nothing could be
 * measured. CMeasureTable only copies those rows into its items, and Show rebuilds the items only
 * when the number of rows changes.
 */
#include "analyzer/measure_table.h"

#include <QHeaderView>

#include "analyzer/wave_cursor.h"

namespace wave {

namespace {
constexpr int kDigits = 4;  // in the cells; the tooltips are exact
const QString kNone = QStringLiteral("—");
const QString kNoEdge = QStringLiteral("范围内没有边沿");

// With no interval counted, all three cells show the dash. The tooltip then tells apart "edges in
// range but no complete one" from "no edge at all", using anyEdge.
MeasureRow StatRow(const QString& name, const Stat& s, bool anyEdge) {
    if (s.count == 0)
        return {name,
                {kNone, kNone, kNone},
                anyEdge ? QStringLiteral("范围内没有完整的%1").arg(name) : kNoEdge};
    return {name,
            {TimeText(s.min, kDigits), TimeText(s.max, kDigits), TimeText(s.mean, kDigits)},
            QStringLiteral("最小 %1\n最大 %2\n平均 %3\n共 %4 个")
                .arg(ExactTimeText(s.min), ExactTimeText(s.max), ExactTimeText(s.mean))
                .arg(s.count)};
}
}  // namespace

std::vector<MeasureRow> MeasureRows(const Measurement& m) {
    // Decides, for every empty row below, which of the two reasons its tooltip gives.
    const bool any = m.Edges() > 0;
    std::vector<MeasureRow> rows;
    rows.push_back(StatRow(QStringLiteral("周期"), m.period, any));
    // The cell is rounded to kDigits, and the tooltip keeps 15 significant digits.
    if (m.frequencyHz)
        rows.push_back({QStringLiteral("频率"),
                        {FrequencyText(*m.frequencyHz, kDigits)},
                        QString::number(*m.frequencyHz, 'g', 15) + QStringLiteral(" Hz")});
    else
        rows.push_back({QStringLiteral("频率"),
                        {kNone},
                        any ? QStringLiteral("范围内没有完整的周期") : kNoEdge});
    rows.push_back(StatRow(QStringLiteral("高电平"), m.high, any));
    rows.push_back(StatRow(QStringLiteral("低电平"), m.low, any));
    // 'g' with kDigits counts significant digits, so 50 shows as "50 %" and 33.3333 as "33.33 %".
    if (m.dutyPercent)
        rows.push_back({QStringLiteral("占空比"),
                        {QString::number(*m.dutyPercent, 'g', kDigits) + QStringLiteral(" %")},
                        QString::number(*m.dutyPercent, 'g', 15) + QStringLiteral(" %")});
    else
        rows.push_back({QStringLiteral("占空比"),
                        {kNone},
                        any ? QStringLiteral("范围内没有完整的周期") : kNoEdge});
    rows.push_back(
        {QStringLiteral("边沿"),
         {any ? QStringLiteral("↑%1  ↓%2").arg(m.rising).arg(m.falling) : QStringLiteral("无边沿")},
         any ? QStringLiteral("上升沿 %1 个，下降沿 %2 个").arg(m.rising).arg(m.falling)
             : kNoEdge});
    return rows;
}

}  // namespace wave

CMeasureTable::CMeasureTable(QWidget* parent) : QTableWidget(parent) {
    setObjectName(QStringLiteral("measureTable"));
    setColumnCount(3);
    setHorizontalHeaderLabels(
        {QStringLiteral("最小"), QStringLiteral("最大"), QStringLiteral("平均")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setFixedHeight(fontMetrics().height() + 6);
    // Filling from an empty measurement gives the table all its rows and header names before the
    // first real measurement.
    Show(wave::Measurement{});
}

void CMeasureTable::Show(const wave::Measurement& m) {
    const std::vector<wave::MeasureRow> rows = wave::MeasureRows(m);
    // Suppresses repaints while every cell is rewritten, so the table is drawn once at the end.
    setUpdatesEnabled(false);
    // Items are made only when the row count changes; otherwise the existing ones are reused. Old
    // spans belong to the old rows, so they are cleared first.
    if (rowCount() != int(rows.size())) {
        clearSpans();
        setRowCount(int(rows.size()));
        QStringList names;
        for (const wave::MeasureRow& r : rows) names << r.name;
        setVerticalHeaderLabels(names);
        for (int i = 0; i < rowCount(); ++i)
            for (int c = 0; c < 3; ++c) {
                auto* item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignCenter);
                setItem(i, c, item);
            }
    }
    for (int i = 0; i < int(rows.size()); ++i) {
        const wave::MeasureRow& r = rows[size_t(i)];
        const bool spans = r.cells.size() == 1;
        // Calls setSpan only when the wanted span differs from the current one, as read through
        // columnSpan(i, 0) == 3.
        if (spans != (columnSpan(i, 0) == 3)) setSpan(i, 0, 1, spans ? 3 : 1);
        for (int c = 0; c < 3; ++c) {
            QTableWidgetItem* cell = item(i, c);
            // QStringList::value gives an empty string past the end. A one-cell row therefore
            // leaves columns 1 and 2 empty, and they lie under the span.
            cell->setText(r.cells.value(c));
            cell->setToolTip(r.tooltip);
        }
        verticalHeaderItem(i)->setToolTip(r.tooltip);
    }
    setUpdatesEnabled(true);
}

// Returns an empty string where no item exists.
QString CMeasureTable::Cell(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}
