#include <windows.h>
// shellapi.h after windows.h: CommandLineToArgvW.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // Output travels byte for byte: an uploaded configuration or JSON must not gain a carriage
    // return before each line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string w(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, w.data(), size, nullptr, nullptr);
        words.push_back(std::move(w));
    }
    LocalFree(wide);
    return words;
}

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

std::string CanonicalPortName(const std::string& port) {
    std::string name = port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

bool IsWritableFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Windows has no cheap "may I write here": create a file and take it away again.
    char probe[MAX_PATH];
    if (GetTempFileNameA(path.c_str(), "kvs", 0, probe) == 0) return false;
    DeleteFileA(probe);
    return true;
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

void SetEnvironment(const std::string& name, const std::string& value) {
    // The library reads it with getenv from the same C runtime.
    _putenv_s(name.c_str(), value.c_str());
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace kvsh
