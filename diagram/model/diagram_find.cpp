/*
 * Builds search entries from the diagram's boxes and filters and orders them by a text.
 * FindEntriesOf takes each box's name, comment and top-left corner. FindInEntries keeps what
 * FindMatches accepts and sorts it top to bottom, left to right, then by name.
 */
#include "diagram/model/diagram_find.h"

#include <algorithm>

#include "diagram/model/component_trace.h"
#include "diagram/model/diagram_items.h"

bool FindMatches(const TFindEntry& entry, const QString& text) {
    const QString needle = text.trimmed();
    if (needle.isEmpty()) return false;
    // The type name is the full name's beginning, so a match in it is a match in the name.
    return entry.name.contains(needle, Qt::CaseInsensitive) ||
           entry.comment.contains(needle, Qt::CaseInsensitive);
}

QStringList FindInEntries(std::vector<TFindEntry> entries, const QString& text) {
    // The entries arrive by value, so filtering and sorting work on a copy and the caller's vector
    // is untouched.
    std::erase_if(entries, [&text](const TFindEntry& e) { return !FindMatches(e, text); });
    std::sort(entries.begin(), entries.end(), [](const TFindEntry& a, const TFindEntry& b) {
        if (a.at.y != b.at.y) return a.at.y < b.at.y;
        if (a.at.x != b.at.x) return a.at.x < b.at.x;
        return a.name < b.name;
    });
    QStringList names;
    names.reserve(int(entries.size()));
    for (const TFindEntry& e : entries) names << e.name;
    return names;
}

std::vector<TFindEntry> FindEntriesOf(const CDiagramItems& items) {
    std::vector<TFindEntry> entries;
    for (const auto& item : items.All()) {
        const CComponentTrace* box = item->AsBox();
        // A box with no points has no corner to order it by, so it is not searched.
        if (!box || box->PointCount() < 1) continue;
        TPoint topLeft = box->Point(0);
        // The corner takes the least x and the least y separately: points (5,9) and (2,12) give
        // (2,9), which need not be one of the points.
        for (int i = 1; i < box->PointCount(); ++i)
            topLeft = {std::min(topLeft.x, box->Point(i).x), std::min(topLeft.y, box->Point(i).y)};
        entries.push_back({box->Name(), box->Comment(), topLeft});
    }
    return entries;
}
