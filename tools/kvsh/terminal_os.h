// What kvsh needs of the terminal and the process that differs between POSIX
// (terminal_posix.cpp: signals) and Windows (terminal_win32.cpp: console control events).
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace kvsh {

// The command line as UTF-8 words, program name first. POSIX: argv as it is. Windows: the
// UTF-16 command line, since argv holds the ANSI code page's form (Chinese names become '?');
// standard output and error then carry their bytes unchanged (no CR before LF), and the
// console shows them as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// True when standard error is a terminal (kvsh then draws a progress bar instead of lines).
bool StderrIsTerminal();

// True when path names a regular file that this user may read.
bool IsReadableRegularFile(const std::string& path);

// One name for every way of naming a serial port: a device path with its links resolved
// (POSIX), or the upper-case COM name without the "\\.\" prefix (Windows).
std::string CanonicalPortName(const std::string& port);

// True when path names a folder in which this user may create files.
bool IsWritableFolder(const std::string& path);

// Sets the environment variable name to value for this process and the library it uses.
void SetEnvironment(const std::string& name, const std::string& value);

// The local time of t (thread-safe).
std::tm LocalTime(std::time_t t);

// While alive, the first Ctrl-C calls onInterrupt (from a signal handler or the console's
// control thread: it may only touch atomics) and a second Ctrl-C ends the process at once.
// The previous handling comes back at destruction. One at a time.
class CInterruptGuard {
  public:
    explicit CInterruptGuard(void (*onInterrupt)());
    ~CInterruptGuard();
    CInterruptGuard(const CInterruptGuard&) = delete;
    CInterruptGuard& operator=(const CInterruptGuard&) = delete;
};

// Waits until Ctrl-C or a request to terminate (SIGTERM; the console closing on Windows).
void WaitForInterrupt();

}  // namespace kvsh
