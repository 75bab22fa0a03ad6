// The measurement table beside the wave view: period, frequency, high and low widths (smallest,
// largest, mean), duty cycle and edges of the chosen channel, each value exact in its tooltip.
// What it shows is a plain function of the measurement (MeasureRows); the table only shows it.
// User-interface thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <vector>

#include "analyzer/wave_measure.h"

namespace wave {
// One row: its name, then three cells (smallest, largest, mean) or one that spans them.
struct MeasureRow {
    QString name;
    QStringList cells;
    QString tooltip;
};
std::vector<MeasureRow> MeasureRows(const Measurement& m);
}  // namespace wave

class CMeasureTable : public QTableWidget {
    Q_OBJECT
  public:
    explicit CMeasureTable(QWidget* parent = nullptr);
    void Show(const wave::Measurement& m);
    // The text of a cell (row, column), as the tests read it.
    QString Cell(int row, int column) const;
};
