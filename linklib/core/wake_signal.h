// WakeSignal: one thread sleeps on it until another posts it or a deadline passes.
//
// A waiting request sleeps on its slot's signal without holding the engine's lock, so that
// waking it costs one system call on each side and the woken thread does not wake a lock's
// other waiters as it leaves. The sleeping itself is per platform (wake_signal_os.h): a futex on
// Linux, a mutex and a condition variable on Windows.
//
// A post with nobody sleeping is kept and makes the next Wait return at once; callers wait in a
// loop that checks what they wait for, so a post left over from an earlier wait costs one turn
// of that loop and nothing else.
//
// Threading: one thread at a time waits; any thread posts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "wake_signal_os.h"

namespace kvs {

class WakeSignal {
  public:
    using Clock = std::chrono::steady_clock;

    // Sleeps until posted or until the deadline; true when it was posted (the post is taken).
    bool Wait(Clock::time_point until);
    // Wakes the sleeper, or keeps the post for the next Wait.
    void Post();
    // Forgets a post kept from before.
    void Clear() { m_state.store(kIdle, std::memory_order_relaxed); }

  private:
    static constexpr uint32_t kIdle = 0, kPosted = 1, kSleeping = 2;
    std::atomic<uint32_t> m_state{kIdle};
    WakeSignalOs m_os;
};

}  // namespace kvs
