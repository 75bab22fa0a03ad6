// CDiagramItems: the items of the diagram in paint order (the front item is painted first, the
// back item last, on top), owned here and found by name. Boxes are named by their component,
// links by their link component; a slot is found through its box by its full name.
//
// Plain data: it writes nothing and tells nobody. The diagram model changes it and reports the
// change. User-interface thread only.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

#include "diagram/model/base_trace.h"

class CComponentTrace;
class CConnectTrace;
struct T_COMPONENT_INFO;

class CDiagramItems {
  public:
    using List = std::vector<std::unique_ptr<CBaseTrace>>;

    const List& All() const { return m_items; }
    bool Empty() const { return m_items.empty(); }

    // The first item, front to back, of exactly that name; null when there is none.
    CBaseTrace* Find(const QString& name) const;
    CComponentTrace* Box(const QString& name) const;
    CConnectTrace* Link(const QString& name) const;
    // The part of that full name on its box (the body for a plain component name); null when
    // no box has it.
    const T_COMPONENT_INFO* Part(const QString& fullName) const;
    // The first link, front to back, whose send or receive slot is exactly that full name.
    CConnectTrace* LinkOnSlot(const QString& fullName) const;
    // The names of the links with an end at a part of the box, front to back.
    QStringList LinksAt(const QString& box) const;
    // The item painted on top at p, with its hit code; null (and HIT_NONE) for none.
    CBaseTrace* TopAt(TPoint p, int* hit) const;

    // Puts an item on top of all others and returns it.
    CBaseTrace* Add(std::unique_ptr<CBaseTrace> item);
    // Replaces an item by another of the same name at the same place in the paint order.
    CBaseTrace* Replace(const CBaseTrace* old, std::unique_ptr<CBaseTrace> item);
    // Takes the item out and destroys it.
    void Remove(const CBaseTrace* item);
    // Moves the item to the back: painted on top.
    void ToTop(const CBaseTrace* item);
    void Clear();

  private:
    List::iterator Position(const CBaseTrace* item);
    // Points the index entry of name at the front-most item of that name (or removes it).
    void Reindex(const QString& name);

    List m_items;
    QHash<QString, CBaseTrace*> m_byName;  // the front-most item of each name
};
