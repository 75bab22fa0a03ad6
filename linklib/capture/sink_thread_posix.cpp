/*
 * On POSIX, reports false for every thread, whatever its state, without looking at it.
 */
#include "sink_thread_os.h"

namespace kvs::capture {

bool ThreadEndedBySystem(std::thread&) { return false; }

}  // namespace kvs::capture
