/*
 * Does WakeSignal's sleeping on a process-private futex: the sleeper waits only while the word
 * still holds the expected value, and a waker wakes one waiter.
 */
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "wake_signal_os.h"

namespace kvs {

namespace {

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op | FUTEX_PRIVATE_FLAG, value,
                   timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void SleepWhileEqual(WakeSignalOs&, std::atomic<uint32_t>& word, uint32_t value,
                     std::chrono::steady_clock::time_point until) {
    // An absolute deadline on the monotonic clock, which steady_clock reads on Linux.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
    timespec at{};
    at.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    at.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    // FUTEX_WAIT_BITSET takes an absolute deadline, so early returns followed by another wait do
    // not stretch the total wait. It returns at once if the word already differs.
    Futex(word, FUTEX_WAIT_BITSET, value, &at);
}

void WakeSleeper(WakeSignalOs&, std::atomic<uint32_t>& word) {
    Futex(word, FUTEX_WAKE, 1, nullptr);
}

}  // namespace kvs
