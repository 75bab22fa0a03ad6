/*
 * Compares two snapshots by walking both ordered fact maps side by side, like a merge, and
 * collects each differing fact under its component name. Each group is then classed as added,
 * removed or changed by whether a component fact exists before, after or on both sides. For a
 * changed component, shape changes are split off into moves. FormatDiff prints real changes first,
 * then moves, then a count line; Count skips components whose fact list is empty, so a component
 * with only a move is counted under Moved alone.
 */
#include "snapshot/snapshot_diff.h"

#include <map>

#include "snapshot/snapshot_text.h"

namespace kvs::snap {

namespace {

// Hidden only when every present side is volatile; a fact that turns from plain to volatile, or
// back, still shows.
bool Hidden(const std::optional<Fact>& before, const std::optional<Fact>& after,
            const DiffOptions& options) {
    if (options.includeVolatile) return false;
    return (!before || before->IsVolatile()) && (!after || after->IsVolatile());
}

// A move is a shape that stays a shape of the same kind and only changes its text.
bool IsMove(const FactChange& c) {
    // Used only for components present on both sides. A rect that turns into a route changes kind
    // and stays a real change.
    return c.before && c.after && c.before->kind == c.after->kind && c.before->IsShape();
}

const char* KindName(ComponentDiff::Kind kind) {
    switch (kind) {
        case ComponentDiff::Kind::kAdded:
            return "added";
        case ComponentDiff::Kind::kRemoved:
            return "removed";
        case ComponentDiff::Kind::kChanged:
            return "changed";
    }
    return "?";
}

void AppendChange(const FactChange& c, std::string* out) {
    if (c.before) *out += "- " + FormatFact(*c.before) + "\n";
    if (c.after) *out += "+ " + FormatFact(*c.after) + "\n";
}

}  // namespace

size_t SnapshotDiff::Count(ComponentDiff::Kind kind) const {
    size_t n = 0;
    // Counts one per component of this kind that has at least one real fact change.
    for (const ComponentDiff& d : components) n += d.kind == kind && !d.facts.empty();
    return n;
}

size_t SnapshotDiff::Moved() const {
    size_t n = 0;
    for (const ComponentDiff& d : components) n += !d.moves.empty();
    return n;
}

SnapshotDiff Diff(const Snapshot& before, const Snapshot& after, const DiffOptions& options) {
    std::map<std::string, ComponentDiff> byName;
    // Hidden is tested first, so a component whose changes are all volatile gets no entry at all.
    // b and a are never both null.
    auto record = [&](const Fact* b, const Fact* a) {
        std::optional<Fact> was = b ? std::optional<Fact>(*b) : std::nullopt;
        std::optional<Fact> is = a ? std::optional<Fact>(*a) : std::nullopt;
        if (Hidden(was, is, options)) return;
        const std::string& name = a ? a->component : b->component;
        byName[name].facts.push_back(FactChange{std::move(was), std::move(is)});
    };
    auto ib = before.Facts().begin(), eb = before.Facts().end();
    auto ia = after.Facts().begin(), ea = after.Facts().end();
    while (ib != eb || ia != ea) {
        // Both maps share the canonical key order. A key that is smaller on the before side exists
        // only there, so it is a removed fact; one smaller on the after side is an added fact.
        if (ia == ea || (ib != eb && ib->first < ia->first)) {
            record(&ib->second, nullptr);
            ++ib;
        } else if (ib == eb || ia->first < ib->first) {
            record(nullptr, &ia->second);
            ++ia;
        } else {
            // Equal keys with equal facts are no change. Equal keys with a different kind (attr
            // and volatile share a class) or a different value make one change.
            if (!(ib->second == ia->second)) record(&ib->second, &ia->second);
            ++ib;
            ++ia;
        }
    }
    SnapshotDiff diff;
    for (auto& [name, d] : byName) {
        const Fact* was = before.Find(FactKind::kComponent, name);
        const Fact* is = after.Find(FactKind::kComponent, name);
        d.component = name;
        // The type after the change wins, then the type before it; it is empty when neither side
        // has a component fact.
        d.type = is ? is->value : was ? was->value : std::string();
        if (!was && is) {
            d.kind = ComponentDiff::Kind::kAdded;
        } else if (was && !is) {
            d.kind = ComponentDiff::Kind::kRemoved;
        } else {
            d.kind = ComponentDiff::Kind::kChanged;
            std::vector<FactChange> facts;
            for (FactChange& c : d.facts) (IsMove(c) ? d.moves : facts).push_back(std::move(c));
            d.facts = std::move(facts);
        }
        diff.components.push_back(std::move(d));
    }
    return diff;
}

std::string FormatDiff(const SnapshotDiff& diff) {
    std::string out;
    for (const ComponentDiff& d : diff.components) {
        if (d.facts.empty()) continue;
        out += std::string(KindName(d.kind)) + " " + d.component + " (" + d.type + ")\n";
        for (const FactChange& c : d.facts) AppendChange(c, &out);
    }
    // The moves come in a second pass, so every real change is printed before them.
    for (const ComponentDiff& d : diff.components) {
        if (d.moves.empty()) continue;
        out += "moved " + d.component + " (" + d.type + ")\n";
        for (const FactChange& c : d.moves) AppendChange(c, &out);
    }
    using K = ComponentDiff::Kind;
    out += std::to_string(diff.Count(K::kAdded)) + " added, " +
           std::to_string(diff.Count(K::kRemoved)) + " removed, " +
           std::to_string(diff.Count(K::kChanged)) + " changed, " + std::to_string(diff.Moved()) +
           " moved\n";
    return out;
}

}  // namespace kvs::snap
