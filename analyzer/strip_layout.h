// Where the sampling strip puts its parts, as a plain function of their sizes and the strip's
// size: the groups of controls left to right in as many rows as the width needs, and below
// them the channel names, the wave view and, right of it, the measurement controls above the
// measurement table. The strip only places its
// widgets where this says; tests check it at any size without a window.
#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace strip {

inline constexpr int kMargin = 4;        // left and right of the rows
inline constexpr int kGroupGap = 10;     // between two groups of one row
inline constexpr int kRowTop = 4;        // top of the first row
inline constexpr int kRowHeight = 28;    // controls are centred in it
inline constexpr int kRowPitch = 32;     // from one row to the next
inline constexpr int kViewGap = 4;       // below the last row
inline constexpr int kRightMargin = 3;   // right of the table, below the view: 1
inline constexpr int kTableGap = 6;      // between the view and the table
inline constexpr int kTableWidth = 252;  // the measurement controls' and the table's column
inline constexpr int kMinViewWidth = 160;
// Four channels, the time labels and the scroll bar, and the line for the cursors' difference.
inline constexpr int kMinViewHeight = 196;

struct Layout {
    std::vector<QRect> groups;  // in the order given
    int rows = 0;
    QRect names;  // the channel names' column, left of the view
    QRect view;
    QRect measureBar;  // the measurement controls, one row above the table
    QRect table;
};

// The strip's parts for groups of the given sizes in a strip of the given size.
Layout LayOut(const std::vector<QSize>& groups, QSize strip);
// The narrowest strip in which the widest group, the names, the view and the table fit.
int MinimumWidth(const std::vector<QSize>& groups);
// The height the strip needs at that width (rows, then the view at its smallest).
int HeightForWidth(const std::vector<QSize>& groups, int width);

}  // namespace strip
