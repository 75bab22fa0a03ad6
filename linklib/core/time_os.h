// The local time of day, for the log ring's time stamps (time_posix.cpp, time_win32.cpp).
#pragma once

namespace kvs {

// Writes the current local time as "HH:MM:SS" into out (at least 9 bytes).
void LocalTimeOfDay(char* out, unsigned size);

}  // namespace kvs
