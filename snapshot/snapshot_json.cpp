/*
 * Turns snapshots and diffs into JSON values and passes every text through Unicode, so the output
 * stays valid even when facts hold bytes that are not UTF-8. SnapshotToJson relies on canonical
 * order, in which a component's own fact sorts first among its facts: it opens one object per
 * component fact and fills it from the facts that follow. DiffToJson puts each component's real
 * changes into added, removed or changed and its moves into moved, building the entries with
 * EntryJson and FactJson.
 */
#include "snapshot/snapshot_json.h"

#include "snapshot/utf8.h"

namespace kvs::snap {

namespace {

// JSON strings are Unicode: a byte that does not start a well-formed UTF-8 sequence becomes
// U+FFFD.
std::string Unicode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // ASCII bytes pass singly. For any other byte, Utf8Length gives the length of the
        // well-formed sequence starting at i, or 0, so each bad byte becomes one replacement and
        // the scan resumes at the next byte.
        const size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : Utf8Length(s, i);
        if (n) {
            out.append(s, i, n);
            i += n;
        } else {
            // These three bytes are the UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

Json::Value FactJson(const FactChange& c) {
    // Kind and name come from the after side when it is present, else from the before side. Both
    // values are written, with null where a side is absent.
    const Fact& f = c.Either();
    Json::Value v(Json::objectValue);
    v["kind"] = KindWord(f.kind);
    v["name"] = Unicode(f.name);
    v["before"] = c.before ? Json::Value(Unicode(c.before->value)) : Json::Value();
    v["after"] = c.after ? Json::Value(Unicode(c.after->value)) : Json::Value();
    // True when either side is volatile, so a fact that became volatile, or stopped being
    // volatile, is flagged.
    v["volatile"] = (c.before && c.before->IsVolatile()) || (c.after && c.after->IsVolatile());
    return v;
}

Json::Value EntryJson(const ComponentDiff& d, const std::vector<FactChange>& facts) {
    Json::Value e(Json::objectValue);
    e["component"] = Unicode(d.component);
    e["type"] = Unicode(d.type);
    Json::Value list(Json::arrayValue);
    for (const FactChange& c : facts) list.append(FactJson(c));
    e["facts"] = list;
    return e;
}

}  // namespace

Json::Value SnapshotToJson(const Snapshot& snapshot) {
    Json::Value components(Json::arrayValue);
    // Points at the object of the latest component fact and is replaced at each new one.
    Json::Value* current = nullptr;
    for (const auto& [key, f] : snapshot.Facts()) {
        if (f.kind == FactKind::kComponent) {
            Json::Value c(Json::objectValue);
            c["name"] = Unicode(f.component);
            c["type"] = Unicode(f.value);
            c["attributes"] = Json::Value(Json::objectValue);
            c["volatile"] = Json::Value(Json::objectValue);
            c["inputs"] = Json::Value(Json::objectValue);
            c["outputs"] = Json::Value(Json::arrayValue);
            current = &components.append(c);
            continue;
        }
        // Facts follow their component's line in canonical order; a component always has one
        // in a snapshot that was read or written whole.
        if (!current || (*current)["name"].asString() != Unicode(f.component)) continue;
        Json::Value& c = *current;
        switch (f.kind) {
            case FactKind::kRect:
            case FactKind::kRoute:
            case FactKind::kComment:
                // The keys are KindWord's words, so these fill "rect", "route" and "comment".
                c[KindWord(f.kind)] = Unicode(f.value);
                break;
            case FactKind::kAttr:
                c["attributes"][Unicode(f.name)] = Unicode(f.value);
                break;
            case FactKind::kVolatile:
                c["volatile"][Unicode(f.name)] = Unicode(f.value);
                break;
            case FactKind::kIn:
                c["inputs"][Unicode(f.name)] = Unicode(f.value);
                break;
            case FactKind::kOut:
                // Send slots carry no value, so outputs is a plain list of names in canonical
                // order.
                c["outputs"].append(Unicode(f.name));
                break;
            case FactKind::kComponent:
                break;
        }
    }
    Json::Value v(Json::objectValue);
    v["format"] = "kvs-snapshot";
    v["version"] = 1;
    v["components"] = components;
    return v;
}

Json::Value DiffToJson(const SnapshotDiff& diff) {
    Json::Value v(Json::objectValue);
    Json::Value added(Json::arrayValue), removed(Json::arrayValue), changed(Json::arrayValue),
        moved(Json::arrayValue);
    for (const ComponentDiff& d : diff.components) {
        if (!d.facts.empty()) {
            // A component enters added, removed or changed only when it has real fact changes, and
            // it may also appear in moved.
            Json::Value e = EntryJson(d, d.facts);
            (d.kind == ComponentDiff::Kind::kAdded     ? added
             : d.kind == ComponentDiff::Kind::kRemoved ? removed
                                                       : changed)
                .append(e);
        }
        if (!d.moves.empty()) moved.append(EntryJson(d, d.moves));
    }
    // This counts entries, not facts: a component that both changed and moved counts twice.
    v["differences"] =
        static_cast<Json::UInt64>(added.size() + removed.size() + changed.size() + moved.size());
    v["added"] = added;
    v["removed"] = removed;
    v["changed"] = changed;
    v["moved"] = moved;
    return v;
}

}  // namespace kvs::snap
