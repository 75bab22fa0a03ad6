// Finding components in the diagram by text: what one box offers to a search (its full name,
// whose type name is the part before the last "-", and its comment) and the order in which
// the matches are stepped through. Plain functions; user-interface thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "diagram/model/trace_types.h"

class CDiagramItems;

struct TFindEntry {
    QString name;     // the component's full name, "计数器-1"
    QString comment;  // "用户注释" as the box shows it
    TPoint at;        // the box's top-left corner
};

// Whether the entry matches the text: the text, trimmed, is found in the full name, the type
// name or the comment, ignoring case. An empty text matches nothing.
bool FindMatches(const TFindEntry& entry, const QString& text);

// The names of the matching entries in reading order: top to bottom, then left to right, then
// by name (so that boxes at one place still come in a fixed order).
QStringList FindInEntries(std::vector<TFindEntry> entries, const QString& text);

// What the diagram's boxes offer to a search; links and other items are not searched.
std::vector<TFindEntry> FindEntriesOf(const CDiagramItems& items);
