// The sleeping of WakeSignal (wake_signal.h): a futex word on Linux (wake_signal_linux.cpp), a
// mutex and a condition variable on Windows (wake_signal_win32.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace kvs {

struct WakeSignalOs {
#ifdef _WIN32
    std::mutex mutex;
    std::condition_variable cv;
#endif
};

// Sleeps while word holds value, until woken or until the deadline (may return early).
void SleepWhileEqual(WakeSignalOs& os, std::atomic<uint32_t>& word, uint32_t value,
                     std::chrono::steady_clock::time_point until);
// Wakes a thread sleeping on word, whose value the caller has just changed.
void WakeSleeper(WakeSignalOs& os, std::atomic<uint32_t>& word);

}  // namespace kvs
