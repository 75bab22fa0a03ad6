/*
 * POSIX side of kvsh's terminal and process helpers: plain argv, isatty, stat/access checks,
 * realpath and setenv. CInterruptGuard installs a SIGINT handler that calls the registered
 * function and then restores the default action. WaitForInterrupt blocks in poll on a self-pipe
 * that its SIGINT/SIGTERM handler writes to.
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "terminal_os.h"

namespace kvsh {

namespace {

// Atomic so that the signal handler can read the callback that the guard stores and clears.
std::atomic<void (*)()> g_onInterrupt{nullptr};
struct sigaction g_previous {};

extern "C" void OnInterruptSignal(int) {
    if (void (*f)() = g_onInterrupt.load()) f();
    // A second Ctrl-C ends kvsh at once.
    signal(SIGINT, SIG_DFL);
}

int g_wakePipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    char c = 1;
    // write is async-signal-safe; the byte only has to make the pipe readable, so the result is
    // ignored.
    ssize_t n = write(g_wakePipe[1], &c, 1);
    (void)n;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO); }

bool IsReadableRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

std::string CanonicalPortName(const std::string& port) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved, such as one that does not exist, is returned as given.
    return ::realpath(port.c_str(), resolved) ? std::string(resolved) : port;
}

bool IsWritableFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(path.c_str(), W_OK) == 0;
}

CInterruptGuard::CInterruptGuard(void (*onInterrupt)()) {
    g_onInterrupt.store(onInterrupt);
    struct sigaction sa {};
    sa.sa_handler = OnInterruptSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_previous);
}

CInterruptGuard::~CInterruptGuard() {
    sigaction(SIGINT, &g_previous, nullptr);
    g_onInterrupt.store(nullptr);
}

void WaitForInterrupt() {
    if (pipe(g_wakePipe) != 0) throw std::runtime_error("cannot create a pipe");
    struct sigaction sa {
    }, oldInt{}, oldTerm{};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    pollfd pfd{g_wakePipe[0], POLLIN, 0};
    // A signal interrupts poll with EINTR before its byte is seen, so poll is retried until the
    // pipe is readable.
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    close(g_wakePipe[0]);
    close(g_wakePipe[1]);
}

void SetEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace kvsh
