// Snapshot files as the program reads and writes them: the file beside a project, reading
// with the reason a file was refused, writing that never leaves a partial file under the
// final name, and the setting that turns the file beside a saved project on or off.
#pragma once

#include <QString>

#include "snapshot/snapshot.h"

// The snapshot file beside a project: "name.kvs" gives "name.snapshot.txt" (the ".kvs" suffix
// in any case); a name without it gets ".snapshot.txt" added. Pure.
QString SnapshotPathFor(const QString& projectPath);

// The largest snapshot file read (far above any device's configuration).
inline constexpr size_t kMaxSnapshotFileBytes = 64u << 20;

// Reads a snapshot file. False with *error (a message for the user naming the file and, for a
// text that is not a whole snapshot, the line) when it cannot be read or is not one; *snapshot
// is then left unchanged.
bool ReadSnapshotFile(const QString& path, kvs::snap::Snapshot* snapshot, QString* error);

// Writes the canonical text of snapshot (or any text) to path, replacing the file only once the
// new one is whole. False with *error naming the path and the cause.
bool WriteTextFile(const QString& path, const std::string& text, QString* error);

// Whether saving a project also writes its snapshot beside it (on unless turned off); kept in
// the program's settings store.
bool SnapshotBesideProject();
void SetSnapshotBesideProject(bool on);
