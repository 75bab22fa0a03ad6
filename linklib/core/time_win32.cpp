/*
 * Formats the Windows local time of day as HH:MM:SS from GetLocalTime.
 */
#include <windows.h>

#include <cstdio>

#include "time_os.h"

namespace kvs {

void LocalTimeOfDay(char* out, unsigned size) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::snprintf(out, size, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
}

}  // namespace kvs
