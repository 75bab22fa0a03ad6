/*
 * Opens the per-user store anew on each call and keeps one folder per file kind under a "Folders/"
 * key, handing it back only while that folder still exists.
 */
#include "ui/user_settings.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString FolderKey(const QString& kind) { return QStringLiteral("Folders/") + kind; }
}  // namespace

QSettings UserSettings() {
    return QSettings(QString::fromUtf8(UserSettingsName::kOrganization),
                     QString::fromUtf8(UserSettingsName::kApplication));
}

QString LastFolder(const QString& kind) {
    const QString folder = UserSettings().value(FolderKey(kind)).toString();
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

void RememberFolder(const QString& kind, const QString& chosenFile) {
    if (chosenFile.isEmpty()) return;
    // Keeps the folder, not the file: "C:/a/b.kvs" is stored as "C:/a".
    UserSettings().setValue(FolderKey(kind), QFileInfo(chosenFile).absolutePath());
}
