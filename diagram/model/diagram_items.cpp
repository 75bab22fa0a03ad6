/*
 * Keeps the items in a vector in paint order, alongside a hash from each name to its front-most
 * item. Name lookups use the hash, while slot and box queries walk the vector. Each change that
 * can move or remove an indexed item calls Reindex, which scans from the front again.
 */
#include "diagram/model/diagram_items.h"

#include <algorithm>

#include "diagram/model/component_trace.h"
#include "diagram/model/connect_trace.h"

CBaseTrace* CDiagramItems::Find(const QString& name) const { return m_byName.value(name); }

CComponentTrace* CDiagramItems::Box(const QString& name) const {
    CBaseTrace* item = Find(name);
    return item ? item->AsBox() : nullptr;
}

CConnectTrace* CDiagramItems::Link(const QString& name) const {
    CBaseTrace* item = Find(name);
    return item ? item->AsLink() : nullptr;
}

const T_COMPONENT_INFO* CDiagramItems::Part(const QString& fullName) const {
    if (fullName.isEmpty()) return nullptr;
    const CComponentTrace* box = Box(ComponentOfPart(fullName));
    return box ? box->FindPart(fullName) : nullptr;
}

CConnectTrace* CDiagramItems::LinkOnSlot(const QString& fullName) const {
    // With two links on one slot, the front-most in paint order is returned.
    for (const auto& item : m_items)
        if (CConnectTrace* link = item->AsLink())
            if (link->FromSlot() == fullName || link->ToSlot() == fullName) return link;
    return nullptr;
}

QStringList CDiagramItems::LinksAt(const QString& box) const {
    QStringList names;
    for (const auto& item : m_items)
        if (const CConnectTrace* link = item->AsLink())
            if (link->Touches(box)) names << link->Name();
    return names;
}

CBaseTrace* CDiagramItems::TopAt(TPoint p, int* hit) const {
    // Walks from the back, since the back item is painted last, on top. hit is written on both
    // paths, so it must not be null.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        const int h = (*it)->HitTest(p);
        if (h != HIT_NONE) {
            *hit = h;
            return it->get();
        }
    }
    *hit = HIT_NONE;
    return nullptr;
}

CDiagramItems::List::iterator CDiagramItems::Position(const CBaseTrace* item) {
    return std::find_if(m_items.begin(), m_items.end(),
                        [item](const auto& p) { return p.get() == item; });
}

void CDiagramItems::Reindex(const QString& name) {
    for (const auto& item : m_items)
        if (item->Name() == name) {
            m_byName[name] = item.get();
            return;
        }
    m_byName.remove(name);
}

CBaseTrace* CDiagramItems::Add(std::unique_ptr<CBaseTrace> item) {
    CBaseTrace* added = item.get();
    m_items.push_back(std::move(item));
    // Added at the back: an item of that name in front of it stays the one found.
    if (!m_byName.contains(added->Name())) m_byName.insert(added->Name(), added);
    return added;
}

CBaseTrace* CDiagramItems::Replace(const CBaseTrace* old, std::unique_ptr<CBaseTrace> item) {
    auto it = Position(old);
    // An old item that is not in the list is no error: the new one is added on top.
    if (it == m_items.end()) return Add(std::move(item));
    const QString oldName = old->Name();
    CBaseTrace* added = item.get();
    *it = std::move(item);
    // Both names are reindexed, since the new item may carry another name. The old name's entry
    // may move to a later item or disappear.
    Reindex(oldName);
    Reindex(added->Name());
    return added;
}

void CDiagramItems::Remove(const CBaseTrace* item) {
    auto it = Position(item);
    if (it == m_items.end()) return;
    // The name is copied first because erase destroys the item. The index is rebuilt only when it
    // pointed at this item.
    const QString name = item->Name();
    m_items.erase(it);
    if (m_byName.value(name) == item) Reindex(name);
}

void CDiagramItems::ToTop(const CBaseTrace* item) {
    auto it = Position(item);
    if (it == m_items.end()) return;
    // Rotation moves the item to the back and keeps the others in order. A same-named item that
    // was behind it may now be the front-most one.
    std::rotate(it, it + 1, m_items.end());
    if (m_byName.value(item->Name()) == item) Reindex(item->Name());
}

void CDiagramItems::Clear() {
    m_items.clear();
    m_byName.clear();
}
