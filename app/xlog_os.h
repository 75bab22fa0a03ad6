// What the file logger needs of the platform: the local time and whether a folder takes new
// files (xlog_posix.cpp, xlog_win32.cpp).
#pragma once

#include <ctime>
#include <filesystem>

namespace xlog_os {

std::tm LocalTime(std::time_t t);

// True when the folder (or, when it does not exist yet, its parent) lets this user create
// files in it.
bool CanWriteIn(const std::filesystem::path& dir);

}  // namespace xlog_os
