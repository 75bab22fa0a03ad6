#include <pthread.h>
#include <signal.h>

#include "stop_os.h"

namespace devsim {

namespace {
sigset_t g_stop;
}

void PrepareStopRequests() {
    // Blocked in every thread (they inherit the mask) and taken by sigwait below.
    sigemptyset(&g_stop);
    sigaddset(&g_stop, SIGINT);
    sigaddset(&g_stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &g_stop, nullptr);
}

const char* WaitForStopRequest() {
    int sig = 0;
    sigwait(&g_stop, &sig);
    return sig == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace devsim
