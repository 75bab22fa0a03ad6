// How kvs-devsim waits until it is told to stop: SIGINT or SIGTERM on POSIX (stop_posix.cpp),
// Ctrl+C, Ctrl+Break or the console closing on Windows (stop_win32.cpp).
#pragma once

namespace devsim {

// Takes the stop requests over from their default action. Call before any thread starts.
void PrepareStopRequests();
// Waits for one and returns its name ("SIGINT", ...).
const char* WaitForStopRequest();

}  // namespace devsim
