#include <windows.h>

#include <system_error>

#include "app/xlog_os.h"

namespace xlog_os {

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

bool CanWriteIn(const std::filesystem::path& dir) {
    // Windows answers "may I write here" only by trying: a file that vanishes when closed.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::exists(dir, ec) ? dir : dir.parent_path();
    const std::filesystem::path probe = folder / ".korvessa-write-probe";
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace xlog_os
