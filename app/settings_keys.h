// Names of the values the program keeps in the per-user settings store.
#pragma once

#include "ui/user_settings.h"

namespace SettingsKey {
inline constexpr const char* kOrganization = UserSettingsName::kOrganization;
inline constexpr const char* kApplication = UserSettingsName::kApplication;
inline constexpr const char* kLook = "ApplicationLook";
inline constexpr const char* kGeometry = "MainFrame/Geometry";
inline constexpr const char* kDockState = "MainFrame/DockState";
inline constexpr const char* kToolbarButtons = "MainFrame/ToolbarButtons";
inline constexpr const char* kStatusBarShown = "MainFrame/StatusBar";
inline constexpr const char* kLiveValues = "MainFrame/LiveValues";
inline constexpr const char* kRecentFiles = "RecentFileList";
}  // namespace SettingsKey
