/*
 * Keeps the bounded deque of lines. DropsFor works out the overflow, Append trims the oldest lines
 * and adds the batch, and TakeAll empties the deque while m_end keeps counting, so positions stay
 * stable.
 */
#include "app/output_history.h"

#include <algorithm>
#include <iterator>

COutputHistory::COutputHistory(size_t capacity) : m_capacity(std::max<size_t>(1, capacity)) {}

size_t COutputHistory::DropsFor(size_t n) const {
    const size_t total = m_lines.size() + n;
    return total > m_capacity ? total - m_capacity : 0;
}

// With capacity 5 and 4 lines kept, a batch of 7 gives drops 6 and skip 2. All 4 old lines are
// erased, the batch's last 5 are stored, and m_end grows by 7, so Begin() moves past both the
// erased and the skipped lines.
size_t COutputHistory::Append(std::vector<OutputLine>&& lines) {
    const size_t drops = DropsFor(lines.size());
    // Lines of the batch that would go at once are never stored.
    const size_t skip = lines.size() > m_capacity ? lines.size() - m_capacity : 0;
    m_lines.erase(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(drops - skip));
    m_lines.insert(m_lines.end(), std::make_move_iterator(lines.begin() + std::ptrdiff_t(skip)),
                   std::make_move_iterator(lines.end()));
    m_end += lines.size();
    m_dropped += drops;
    return drops;
}

std::vector<OutputLine> COutputHistory::TakeAll() {
    std::vector<OutputLine> out(std::make_move_iterator(m_lines.begin()),
                                std::make_move_iterator(m_lines.end()));
    m_lines.clear();
    return out;
}
