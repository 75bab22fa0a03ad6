// Whether a sink's thread is already gone without having been joined, which differs between
// POSIX (never: exit handlers run while every thread still lives) and Windows (the library's
// exit handlers run at DLL_PROCESS_DETACH, after ExitProcess has ended every other thread).
#pragma once

#include <thread>

namespace kvs::capture {

// True when the thread behind t (joinable) has ended without being joined.
bool ThreadEndedBySystem(std::thread& t);

}  // namespace kvs::capture
