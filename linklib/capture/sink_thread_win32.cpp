// The thread's handle is signalled once it has ended; a thread that ExitProcess ended can
// no longer be joined (winpthreads' join waits for it for good).
#include <pthread.h>
#include <windows.h>

#include "sink_thread_os.h"

namespace kvs::capture {

bool ThreadEndedBySystem(std::thread& t) {
    const HANDLE h = pthread_gethandle(t.native_handle());
    return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

}  // namespace kvs::capture
