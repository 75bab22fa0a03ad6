// COutputHistory: the output pane's bounded history. It keeps the newest Capacity() lines in
// arrival order and counts the older ones it let go, so memory stays bounded whatever the rate
// and the pane can say how many lines it dropped. Lines have positions that never change:
// Begin() is the oldest line kept, End() one past the newest (the number of lines ever added).
//
// Threads: none of its own; the pane uses it on the user-interface thread.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "app/output_line.h"

class COutputHistory {
  public:
    explicit COutputHistory(size_t capacity);

    size_t Capacity() const { return m_capacity; }
    size_t Size() const { return m_lines.size(); }
    quint64 Begin() const { return m_end - m_lines.size(); }
    quint64 End() const { return m_end; }
    // The line at a position, Begin() <= position < End().
    const OutputLine& At(quint64 position) const { return m_lines[size_t(position - Begin())]; }

    // How many of the oldest lines adding n more would let go.
    size_t DropsFor(size_t n) const;
    // Adds lines in their order and lets the oldest go beyond the capacity; returns how many
    // went (lines of this batch included, when it alone exceeds the capacity).
    size_t Append(std::vector<OutputLine>&& lines);
    // Every line let go so far.
    quint64 Dropped() const { return m_dropped; }
    // Hands out every line kept, oldest first, and keeps none (positions go on counting).
    std::vector<OutputLine> TakeAll();

  private:
    size_t m_capacity;
    std::deque<OutputLine> m_lines;
    quint64 m_end = 0;
    quint64 m_dropped = 0;
};
