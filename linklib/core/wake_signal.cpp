#include "wake_signal.h"

namespace kvs {

bool WakeSignal::Wait(Clock::time_point until) {
    uint32_t state = kIdle;
    // Idle -> sleeping; a kept post is taken at once.
    if (!m_state.compare_exchange_strong(state, kSleeping, std::memory_order_acquire)) {
        m_state.store(kIdle, std::memory_order_relaxed);
        return true;
    }
    for (;;) {
        if (Clock::now() >= until) break;
        SleepWhileEqual(m_os, m_state, kSleeping, until);
        if (m_state.load(std::memory_order_acquire) == kPosted) break;
    }
    // Sleeping -> idle at the deadline, unless a post came just now.
    state = kSleeping;
    if (m_state.compare_exchange_strong(state, kIdle, std::memory_order_acquire)) return false;
    m_state.store(kIdle, std::memory_order_relaxed);
    return true;
}

void WakeSignal::Post() {
    // Only a sleeper needs the system's wake; otherwise the post is kept for the next Wait.
    if (m_state.exchange(kPosted, std::memory_order_release) == kSleeping)
        WakeSleeper(m_os, m_state);
}

}  // namespace kvs
