/*
 * Formats the local time of day as HH:MM:SS with localtime_r, which needs no shared buffer.
 */
#include <cstdio>
#include <ctime>

#include "time_os.h"

namespace kvs {

void LocalTimeOfDay(char* out, unsigned size) {
    std::time_t now = std::time(nullptr);
    std::tm tm_now{};
    localtime_r(&now, &tm_now);
    std::snprintf(out, size, "%02d:%02d:%02d", tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec);
}

}  // namespace kvs
