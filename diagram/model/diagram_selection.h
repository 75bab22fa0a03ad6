// TDiagramSelection: the diagram's one selection, held by the diagram model. Items are named,
// never pointed to; the list holds one item today and leaves room for several.
#pragma once

#include <QString>
#include <QStringList>

struct TDiagramSelection {
    QStringList items;      // the selected items' names; the last one is the primary
    QString part;           // the full name of the primary box's part the last press hit
    int activeHandle = -1;  // the primary item's control point the last press hit

    bool Empty() const { return items.isEmpty(); }
    QString Primary() const { return items.isEmpty() ? QString() : items.back(); }
    bool Contains(const QString& name) const { return items.contains(name); }
    // The name the rest of the program is told: the part's when there is one, else the
    // primary item's; null when nothing is selected.
    QString Name() const { return !part.isEmpty() ? part : Primary(); }
    friend bool operator==(const TDiagramSelection&, const TDiagramSelection&) = default;
};
