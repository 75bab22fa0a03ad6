/*
 * Turns Ctrl+C, Ctrl+Break and the console closing into one stop request. The console handler
 * stores the event's name and sets a manual-reset event. WaitForStopRequest blocks on that event
 * and then returns the stored name.
 */
#include <windows.h>

#include <atomic>

#include "stop_os.h"

namespace devsim {

namespace {
HANDLE g_stopped = nullptr;
std::atomic<const char*> g_why{"stop"};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_why = event == CTRL_C_EVENT       ? "Ctrl+C"
            : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                                        : "console closed";
    SetEvent(g_stopped);
    return TRUE;
}
}  // namespace

void PrepareStopRequests() {
    g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

const char* WaitForStopRequest() {
    WaitForSingleObject(g_stopped, INFINITE);
    return g_why.load();
}

}  // namespace devsim
