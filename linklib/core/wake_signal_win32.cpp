#include "wake_signal_os.h"

namespace kvs {

void SleepWhileEqual(WakeSignalOs& os, std::atomic<uint32_t>& word, uint32_t value,
                     std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(os.mutex);
    os.cv.wait_until(lock, until, [&] { return word.load(std::memory_order_acquire) != value; });
}

void WakeSleeper(WakeSignalOs& os, std::atomic<uint32_t>& word) {
    (void)word;
    // Taken so that a sleeper between its look at the word and its wait does not miss this.
    { std::lock_guard<std::mutex> lock(os.mutex); }
    os.cv.notify_one();
}

}  // namespace kvs
