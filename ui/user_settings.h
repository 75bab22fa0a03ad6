// The program's per-user settings store, and the folders its file dialogs last used (kept
// there, one per kind of file, so that each dialog starts where the user went last time).
// User-interface thread only.
#pragma once

#include <QSettings>
#include <QString>

namespace UserSettingsName {
inline constexpr const char* kOrganization = "应用程序向导生成的本地应用程序";
inline constexpr const char* kApplication = "Korvessa";
}  // namespace UserSettingsName

// Kinds of file whose dialogs remember their folder.
namespace FileKind {
inline constexpr const char* kProject = "Project";
inline constexpr const char* kFirmware = "Firmware";              // images to program
inline constexpr const char* kBackup = "Backup";                  // firmware backups
inline constexpr const char* kDiagramPicture = "DiagramPicture";  // exported diagrams
inline constexpr const char* kCapture = "Capture";                // saved traffic captures
}  // namespace FileKind

// The store (organisation and application names above).
QSettings UserSettings();

// The folder last used for a kind of file; empty when none was used yet or it has gone.
QString LastFolder(const QString& kind);
// Keeps the folder of a chosen file for its kind; an empty path changes nothing.
void RememberFolder(const QString& kind, const QString& chosenFile);
