#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "terminal_os.h"

namespace kvsh {

namespace {

std::atomic<void (*)()> g_onInterrupt{nullptr};
std::atomic<int> g_interrupts{0};
HANDLE g_stopped = nullptr;

// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI OnInterruptEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // A second Ctrl-C goes on to the default handling, which ends kvsh at once.
    if (g_interrupts.fetch_add(1) > 0) return FALSE;
    if (void (*f)() = g_onInterrupt.load()) f();
    return TRUE;
}

BOOL WINAPI OnStopEvent(DWORD) {
    SetEvent(g_stopped);
    return TRUE;
}

}  // namespace

bool StderrIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool IsReadableRegularFile(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool regular = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return regular;
}

CInterruptGuard::CInterruptGuard(void (*onInterrupt)()) {
    g_interrupts.store(0);
    g_onInterrupt.store(onInterrupt);
    SetConsoleCtrlHandler(OnInterruptEvent, TRUE);
}

CInterruptGuard::~CInterruptGuard() {
    SetConsoleCtrlHandler(OnInterruptEvent, FALSE);
    g_onInterrupt.store(nullptr);
}

void WaitForInterrupt() {
    g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_stopped) throw std::runtime_error("cannot create an event");
    SetConsoleCtrlHandler(OnStopEvent, TRUE);
    WaitForSingleObject(g_stopped, INFINITE);
    SetConsoleCtrlHandler(OnStopEvent, FALSE);
    CloseHandle(g_stopped);
    g_stopped = nullptr;
}

}  // namespace kvsh
