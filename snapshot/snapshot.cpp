/*
 * Keeps a snapshot's facts in one ordered map keyed by component, kind class and name, so kinds
 * that share a class exclude each other. Add refuses a second fact under a key that is already
 * there. Find looks up the class key and then checks the exact kind, so asking for kVolatile finds
 * nothing when that attribute is stored as kAttr.
 */
#include "snapshot/snapshot.h"

namespace kvs::snap {

namespace {

// The class of a kind: kinds of one class share a key, so a component has one shape, an
// attribute one value and a slot one direction.
int ClassOf(FactKind kind) {
    switch (kind) {
        case FactKind::kComponent:
            return 0;
        case FactKind::kRect:
        case FactKind::kRoute:
            return 1;
        case FactKind::kComment:
            return 2;
        case FactKind::kAttr:
        case FactKind::kVolatile:
            return 3;
        case FactKind::kIn:
        case FactKind::kOut:
            return 4;
    }
    // Reached only for a value outside the enumerators; 5 sorts such a fact after every named
    // class.
    return 5;
}

}  // namespace

const char* KindWord(FactKind kind) {
    switch (kind) {
        case FactKind::kComponent:
            return "component";
        case FactKind::kRect:
            return "rect";
        case FactKind::kRoute:
            return "route";
        case FactKind::kComment:
            return "comment";
        case FactKind::kAttr:
            return "attr";
        case FactKind::kVolatile:
            return "volatile";
        case FactKind::kIn:
            return "in";
        case FactKind::kOut:
            return "out";
    }
    return "?";
}

Snapshot::Key Snapshot::KeyOf(const Fact& fact) {
    return Key(fact.component, ClassOf(fact.kind), fact.name);
}

bool Snapshot::Add(Fact fact) {
    Key key = KeyOf(fact);
    // emplace leaves the map unchanged when the key exists; .second is then false and the fact
    // passed in is dropped.
    return m_facts.emplace(std::move(key), std::move(fact)).second;
}

const Fact* Snapshot::Find(FactKind kind, const std::string& component,
                           const std::string& name) const {
    auto it = m_facts.find(Key(component, ClassOf(kind), name));
    // The key matches a whole class, so the stored kind must also equal the asked kind.
    return it != m_facts.end() && it->second.kind == kind ? &it->second : nullptr;
}

}  // namespace kvs::snap
