// The JSON form of a snapshot and of a difference, for tools (docs/snapshot.md):
//
//   {"format": "kvs-snapshot", "version": 1, "components": [
//     {"name": "与门-1", "type": "与门", "rect": "...", "comment": "...",
//      "attributes": {NAME: VALUE}, "volatile": {NAME: VALUE},
//      "inputs": {SLOT: SEND_SLOT or ""}, "outputs": [SLOT]}]}
//
// Components in canonical order; "rect", "route" and "comment" only where the component has
// them. JSON carries Unicode text only: bytes that are not UTF-8 become U+FFFD here (the text
// form keeps them). Pure functions; thread-safe.
#pragma once

#include <json/json.h>

#include "snapshot/snapshot.h"
#include "snapshot/snapshot_diff.h"

namespace kvs::snap {

Json::Value SnapshotToJson(const Snapshot& snapshot);

// {"differences": N, "added": [...], "removed": [...], "changed": [...], "moved": [...]}: each
// entry {"component", "type", "facts": [{"kind", "name", "before", "after", "volatile"}]},
// "before"/"after" null where the fact is absent on that side.
Json::Value DiffToJson(const SnapshotDiff& diff);

}  // namespace kvs::snap
