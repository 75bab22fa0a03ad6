/*
 * Builds a snapshot from an ISnapshotSource: first the component tree, then each component in name
 * order with its attributes, its slots and each receive slot's link, and last the values the
 * records left out. Reader holds the result and the pending facts. Check turns the first status
 * that is not kDone into the result's status and stops the read, so a failed read keeps the facts
 * gathered so far. The pending values are fetched together through ReadValues, which by default
 * falls back to one ReadValue each.
 */
#include "snapshot/snapshot_reader.h"

#include <map>
#include <set>

#include "kvsh_vocab.h"

namespace kvs::snap {

namespace {

// These are a flag bit and two role codes as the source reports them; slots with any other role
// are skipped.
constexpr unsigned kReadOnly = 1;
constexpr unsigned kRoleReceive = 1;
constexpr unsigned kRoleSend = 3;

struct Reader {
    ISnapshotSource& source;
    SnapshotRead result;
    // Facts whose value the records left out: read afterwards, in one batch where possible.
    std::vector<Fact> pending;

    bool Check(ReadStatus status, const std::string& what) {
        if (status == ReadStatus::kDone) return true;
        result.status = status;
        result.failed = what;
        return false;
    }

    // A value present in the record is stored at once. A nullopt value defers the fact to
    // ReadPending, so the missing values can be read in one request.
    void Add(Fact fact, const std::optional<std::string>& value) {
        if (value) {
            fact.value = *value;
            result.snapshot.Add(std::move(fact));
        } else {
            pending.push_back(std::move(fact));
        }
    }

    bool ReadComponent(const std::string& name, const std::string& type) {
        // The component fact is added before anything can fail, so a partial result still names
        // the component.
        result.snapshot.Add(Fact{FactKind::kComponent, name, {}, type});
        std::vector<AttributeInfo> attributes, slots;
        if (!Check(source.ReadAttributes(name, &attributes), "the attributes of " + name))
            return false;
        std::set<std::string> seen;
        for (const AttributeInfo& a : attributes) {
            if (!seen.insert(a.name).second) continue;  // a name twice: the first counts
            if (a.name == KVS_ATTR_AREA) {
                // The area attribute becomes a route for a link component and a rectangle for any
                // other. Its empty name makes it key as the component's one shape.
                Add(Fact{type == KVS_LINK_TYPE ? FactKind::kRoute : FactKind::kRect, name, {}, {}},
                    a.value);
            } else if (a.name == KVS_ATTR_COMMENT) {
                Add(Fact{FactKind::kComment, name, {}, {}}, a.value);
            } else {
                const FactKind kind =
                    IsVolatileValue(a, false) ? FactKind::kVolatile : FactKind::kAttr;
                Add(Fact{kind, name, a.name, {}}, a.value);
            }
        }
        if (!Check(source.ReadSlots(name, &slots), "the slots of " + name)) return false;
        for (const AttributeInfo& s : slots) {
            // Only the receive and send roles become slot facts.
            if (s.role != kRoleReceive && s.role != kRoleSend) continue;
            std::string link;
            if (s.role == kRoleReceive &&
                !Check(source.ReadLink(name, s.name, &link), "the link of " + name + ":" + s.name))
                return false;
            result.snapshot.Add(
                Fact{s.role == kRoleReceive ? FactKind::kIn : FactKind::kOut, name, s.name, link});
            // A slot is an attribute too; a plain attribute of the same name keeps its value.
            if (seen.insert(s.name).second) {
                const FactKind kind =
                    IsVolatileValue(s, !link.empty()) ? FactKind::kVolatile : FactKind::kAttr;
                Add(Fact{kind, name, s.name, {}}, s.value);
            }
        }
        return true;
    }

    bool ReadPending() {
        if (pending.empty()) return true;
        std::vector<std::pair<std::string, std::string>> names;
        for (const Fact& f : pending) {
            const bool own = f.kind == FactKind::kAttr || f.kind == FactKind::kVolatile;
            // Maps each pending fact back to the attribute to read: its own name for values, and
            // the comment or area attribute for comment and shape facts.
            names.emplace_back(f.component, own                            ? f.name
                                            : f.kind == FactKind::kComment ? KVS_ATTR_COMMENT
                                                                           : KVS_ATTR_AREA);
        }
        std::vector<std::string> values;
        if (!Check(source.ReadValues(names, &values),
                   "the values of " + std::to_string(names.size()) + " attributes"))
            return false;
        // On a count mismatch nothing is added and the read counts as malformed, so values are
        // never paired with the wrong fact.
        if (values.size() != pending.size())
            return Check(ReadStatus::kMalformed,
                         "the values of " + std::to_string(names.size()) + " attributes");
        for (size_t i = 0; i < pending.size(); ++i) {
            pending[i].value = std::move(values[i]);
            // Add may refuse a duplicate key, in which case the first fact under it stays.
            result.snapshot.Add(std::move(pending[i]));
        }
        return true;
    }
};

}  // namespace

const char* ReadStatusText(ReadStatus status) {
    switch (status) {
        case ReadStatus::kDone:
            return "done";
        case ReadStatus::kRefused:
            return "refused by the controller";
        case ReadStatus::kNoAnswer:
            return "no answer from the controller";
        case ReadStatus::kMalformed:
            return "malformed answer from the controller";
        case ReadStatus::kNotSent:
            return "the request could not be sent";
    }
    return "?";
}

ReadStatus ISnapshotSource::ReadValues(
    const std::vector<std::pair<std::string, std::string>>& names,
    std::vector<std::string>* values) {
    // The default reads one value at a time and stops at the first failure; values then holds only
    // the values read before it.
    values->clear();
    for (const auto& [component, attribute] : names) {
        std::string v;
        ReadStatus s = ReadValue(component, attribute, &v);
        if (s != ReadStatus::kDone) return s;
        values->push_back(std::move(v));
    }
    return ReadStatus::kDone;
}

bool IsVolatileValue(const AttributeInfo& info, bool linked) {
    // Read-only values and send values are always volatile; a receive value is volatile only when
    // it is linked.
    if (info.flags & kReadOnly) return true;
    if (info.role == kRoleSend) return true;
    return info.role == kRoleReceive && linked;
}

SnapshotRead ReadSnapshot(ISnapshotSource& source,
                          const std::function<void(size_t done, size_t total)>& progress) {
    Reader r{source, {}, {}};
    std::vector<TreeType> types;
    if (!r.Check(source.ReadTree(&types), "the component tree")) return std::move(r.result);
    // The component manager is the device itself and not listed in the tree.
    std::map<std::string, std::string> components = {{KVS_COMPONENT_MANAGER, ""}};
    for (const TreeType& t : types)
        for (const std::string& i : t.instances) components.emplace(i, t.name);
    size_t done = 0;
    for (const auto& [name, type] : components) {
        if (!r.ReadComponent(name, type)) return std::move(r.result);
        // progress gets (done, total) after each component, and total includes the manager.
        if (progress) progress(++done, components.size());
    }
    // The result is not tested here, because a failure is already recorded in r.result's status by
    // Check.
    r.ReadPending();
    return std::move(r.result);
}

}  // namespace kvs::snap
