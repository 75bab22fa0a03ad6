// What differs between two snapshots, component by component: components added and removed,
// facts changed, and moves (a box's rectangle or a link's route) kept apart from real changes.
// Volatile values are left out unless asked for.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/snapshot.h"

namespace kvs::snap {

struct DiffOptions {
    bool includeVolatile = false;  // compare the values marked volatile too
};

// One fact as it was (before) and is (after); either side absent when the fact is new or gone.
struct FactChange {
    std::optional<Fact> before, after;
    const Fact& Either() const { return after ? *after : *before; }
};

struct ComponentDiff {
    enum class Kind { kAdded, kRemoved, kChanged };
    Kind kind = Kind::kChanged;
    std::string component;
    std::string type;  // after the change (before it, for a removed component)
    // Added/removed: every fact of the component. Changed: the facts that differ, moves
    // excepted.
    std::vector<FactChange> facts;
    // Changed only: the rectangle or route, when that is what moved.
    std::vector<FactChange> moves;
};

struct SnapshotDiff {
    std::vector<ComponentDiff> components;  // by component name

    size_t Count(ComponentDiff::Kind kind) const;
    // Components whose shape moved (whether or not they changed otherwise).
    size_t Moved() const;
    bool Empty() const { return components.empty(); }
};

SnapshotDiff Diff(const Snapshot& before, const Snapshot& after, const DiffOptions& options = {});

// The difference as lines, real changes first and moves after them:
//   added 与门-2 (与门)        then "+ " and each of its lines
//   removed 计数器-3 (计数器)   then "- " and each of its lines
//   changed 计数器-1 (计数器)   then "- " old and "+ " new line of each fact
//   moved 与门-1 (与门)         then the old and new rectangle or route
// and a last line "N added, N removed, N changed, N moved". Each line ends with "\n".
std::string FormatDiff(const SnapshotDiff& diff);

}  // namespace kvs::snap
