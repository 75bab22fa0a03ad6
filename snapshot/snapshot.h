// A snapshot: the device's state as a set of facts, one per line of its canonical text
// (docs/snapshot.md). Every component with its type, rectangle (or a link's route), comment,
// attribute values and slots, each slot's link. Texts are UTF-8 (bytes that are not are kept
// as they came and escaped when written).
//
// Facts are kept in the canonical order: component name, then the fact's class (component,
// shape, comment, value, slot), then the attribute or slot name, all compared as bytes. Two
// facts with the same component, class and name cannot both be present: an attribute is either
// a plain or a volatile value, a slot either a receive or a send slot, a component has one
// shape.
//
// Plain values; not thread-safe for writing, safe to read from several threads.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kvs::snap {

enum class FactKind {
    kComponent,  // the component exists; value: its type name
    kRect,       // "区域位置" of a box: its rectangle text
    kRoute,      // "区域位置" of a link component: its route text
    kComment,    // "用户注释"
    kAttr,       // an attribute's value (name: the attribute)
    kVolatile,   // a value that changes by itself (read-only, or carried by a link)
    kIn,         // a receive slot (name: the slot); value: the send slot it is linked to, or ""
    kOut         // a send slot (name: the slot); no value
};

// The word that starts the fact's line ("component", "rect", ...).
const char* KindWord(FactKind kind);

struct Fact {
    FactKind kind = FactKind::kComponent;
    std::string component;
    std::string name;  // empty for component, rect, route and comment
    std::string value;

    bool IsVolatile() const { return kind == FactKind::kVolatile; }
    // A rectangle or route: a change of it is a move, not a change of the configuration.
    bool IsShape() const { return kind == FactKind::kRect || kind == FactKind::kRoute; }
    bool operator==(const Fact&) const = default;
};

class Snapshot {
  public:
    // The key under which a fact is unique, in canonical order.
    using Key = std::tuple<std::string, int, std::string>;
    static Key KeyOf(const Fact& fact);

    // Adds a fact. False (and nothing changes) when a fact with the same key is there.
    bool Add(Fact fact);
    // The fact under the key of (kind, component, name), or nullptr.
    const Fact* Find(FactKind kind, const std::string& component,
                     const std::string& name = {}) const;

    // Every fact in canonical order.
    const std::map<Key, Fact>& Facts() const { return m_facts; }
    size_t Size() const { return m_facts.size(); }
    bool operator==(const Snapshot&) const = default;

  private:
    std::map<Key, Fact> m_facts;
};

}  // namespace kvs::snap
