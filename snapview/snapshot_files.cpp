/*
 * Helpers for snapshot file paths, reading, writing and the beside-project setting. Each is a thin
 * wrapper that turns the lower layer's std::string paths and reasons into QStrings.
 */
#include "snapview/snapshot_files.h"

#include <QFile>

#include "base/atomic_file.h"
#include "snapshot/snapshot_text.h"
#include "ui/user_settings.h"

namespace {
constexpr const char* kBesideKey = "Snapshot/BesideProject";
}

QString SnapshotPathFor(const QString& projectPath) {
    QString base = projectPath;
    // The suffix test ignores case, so "plant.KVS" gives "plant.snapshot.txt" and "plant.cfg"
    // gives "plant.cfg.snapshot.txt".
    if (base.endsWith(QStringLiteral(".kvs"), Qt::CaseInsensitive)) base.chop(4);
    return base + QStringLiteral(".snapshot.txt");
}

bool ReadSnapshotFile(const QString& path, kvs::snap::Snapshot* snapshot, QString* error) {
    std::string text, why;
    // The path is passed in the file system's encoding from QFile::encodeName, and the reason text
    // comes back as local 8-bit.
    if (!kvs::ReadRegularFile(QFile::encodeName(path).toStdString(), kMaxSnapshotFileBytes, &text,
                              &why)) {
        *error = QStringLiteral("无法读取快照文件 %1: %2").arg(path, QString::fromLocal8Bit(why));
        return false;
    }
    kvs::snap::TextError bad;
    if (!kvs::snap::ReadText(text, snapshot, &bad)) {
        *error = QStringLiteral("%1 不是完整的快照文件 (%2)")
                     .arg(path, QString::fromStdString(bad.What()));
        return false;
    }
    return true;
}

bool WriteTextFile(const QString& path, const std::string& text, QString* error) {
    std::string why;
    if (kvs::WriteFileAtomically(QFile::encodeName(path).toStdString(), text.data(), text.size(),
                                 &why))
        return true;
    *error = QString::fromLocal8Bit(why);
    return false;
}

// With no stored value, the setting counts as on.
bool SnapshotBesideProject() { return UserSettings().value(kBesideKey, true).toBool(); }

void SetSnapshotBesideProject(bool on) { UserSettings().setValue(kBesideKey, on); }
