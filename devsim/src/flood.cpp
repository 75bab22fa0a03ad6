/*
 * Converts the steady-clock time since a start point into a count of events due at a fixed rate.
 * Take() hands out the events due by now that are not yet counted, and Next() gives the instant
 * the following one falls due, so a sender alternates Take() with a sleep until Next(). Both read
 * start_ and sent_, and Take() restarts them when the backlog grows too large.
 */
#include "flood.h"

#include <algorithm>

namespace devsim {

namespace {
constexpr int64_t kNsPerSecond = 1'000'000'000;
}

// A per_second of zero or less becomes 1, so the division by rate_ in Next() never divides by
// zero.
FloodSchedule::FloodSchedule(int per_second, Clock::time_point start)
    : rate_(std::max(1, per_second)), start_(start) {}

uint64_t FloodSchedule::Take(Clock::time_point now) {
    int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    if (elapsed <= 0) return 0;
    // 128-bit products: hours at a million events a second stay exact.
    auto due = static_cast<uint64_t>(static_cast<__int128>(elapsed) * rate_ / kNsPerSecond);
    uint64_t n = due > sent_ ? due - sent_ : 0;
    // At most a tenth of a second's worth and at least one event: 100 at 1000/s, 1 at 5/s. With
    // 350 owed at 1000/s, Take returns 100 and counts from now again, and the other 250 are never
    // sent.
    const uint64_t catch_up = static_cast<uint64_t>(std::max(1, rate_ / 10));
    if (n > catch_up) {
        start_ = now;
        sent_ = 0;
        return catch_up;
    }
    sent_ += n;
    return n;
}

FloodSchedule::Clock::time_point FloodSchedule::Next() const {
    auto ns =
        static_cast<int64_t>((static_cast<__int128>(sent_ + 1) * kNsPerSecond + rate_ - 1) / rate_);
    return start_ + std::chrono::nanoseconds(ns);
}

}  // namespace devsim
