/*
 * Computes the strip's rectangles from group sizes alone. Flow packs the groups into rows, and
 * ViewTop puts the names, view, measurement bar and table below the last row. MinimumWidth clamps
 * the width, and HeightForWidth repeats the same flow to report the needed height.
 */
#include "analyzer/strip_layout.h"

#include <algorithm>

#include "analyzer/wave_layout.h"

namespace strip {

namespace {
// At least one row is reserved, so with one row or none the view starts at 4 + 32 + 4 = 40.
int ViewTop(int rows) { return kRowTop + std::max(1, rows) * kRowPitch + kViewGap; }

// The rows' group rectangles at that width; the row count through rows.
std::vector<QRect> Flow(const std::vector<QSize>& groups, int width, int* rows) {
    std::vector<QRect> out;
    int x = kMargin;
    int row = 0;
    for (const QSize& g : groups) {
        // A group wraps only when it is not first in its row, so a group too wide stays alone
        // rather than leaving an empty row. Example at width 1000 with 300-wide groups: x = 4,
        // 314, 624; the fourth, at 934, wraps.
        if (x > kMargin && x + g.width() > width - kMargin) {
            ++row;
            x = kMargin;
        }
        const int y = kRowTop + row * kRowPitch + (kRowHeight - g.height()) / 2;
        out.emplace_back(x, y, g.width(), g.height());
        x += g.width() + kGroupGap;
    }
    *rows = groups.empty() ? 0 : row + 1;
    return out;
}
}  // namespace

Layout LayOut(const std::vector<QSize>& groups, QSize size) {
    Layout l;
    // Clamping to the minimum keeps the view and table widths positive.
    const int width = std::max(size.width(), MinimumWidth(groups));
    l.groups = Flow(groups, width, &l.rows);
    const int top = ViewTop(l.rows);
    // Keeps the view at least kMinViewHeight tall and leaves one pixel below it.
    const int bottom = std::max(top + kMinViewHeight + 1, size.height()) - 1;
    const int tableLeft = width - kRightMargin - kTableWidth;
    l.names = QRect(QPoint(0, top), QPoint(wave::kNameColumnWidth - 1, bottom - 1));
    l.view =
        QRect(QPoint(wave::kNameColumnWidth, top), QPoint(tableLeft - kTableGap - 1, bottom - 1));
    l.measureBar = QRect(tableLeft, top, kTableWidth, kRowHeight);
    l.table = QRect(QPoint(tableLeft, top + kRowHeight + kViewGap),
                    QPoint(width - kRightMargin - 1, bottom - 1));
    return l;
}

int MinimumWidth(const std::vector<QSize>& groups) {
    int widest = 0;
    for (const QSize& g : groups) widest = std::max(widest, g.width());
    return std::max(widest + 2 * kMargin, wave::kNameColumnWidth + kMinViewWidth + kTableGap +
                                              kTableWidth + kRightMargin);
}

int HeightForWidth(const std::vector<QSize>& groups, int width) {
    int rows = 0;
    Flow(groups, std::max(width, MinimumWidth(groups)), &rows);
    return ViewTop(rows) + kMinViewHeight + 1;
}

}  // namespace strip
