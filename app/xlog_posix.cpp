/*
 * The POSIX side of the logger's platform needs: local time through the reentrant localtime_r, and
 * write permission through access(W_OK).
 */
#include <unistd.h>

#include <system_error>

#include "app/xlog_os.h"

namespace xlog_os {

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool CanWriteIn(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) return ::access(dir.c_str(), W_OK) == 0;
    return ::access(dir.parent_path().c_str(), W_OK) == 0;
}

}  // namespace xlog_os
