// kvsh snapshot and kvsh diff: the controller's state as canonical text, and what differs
// between two snapshots (files or controllers).
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "kvsh_user.h"
#include "snapshot/snapshot_reader.h"

namespace kvsh {

int CmdSnapshot(const Invocation& inv, const std::vector<std::string>& words);
int CmdDiff(const Invocation& inv, const std::vector<std::string>& words);

// Reads the snapshot of the controller behind handle, calling progress after each component
// when given. The result says which request failed, if one did.
kvs::snap::SnapshotRead ReadControllerSnapshot(
    KVS_HANDLE handle, const std::function<void(size_t done, size_t total)>& progress = {});

// Reads a snapshot file; throws Failure (exit 2) naming the file and the line it refuses.
kvs::snap::Snapshot ReadSnapshotFile(const std::string& path);

}  // namespace kvsh
