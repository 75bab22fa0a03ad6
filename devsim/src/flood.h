// The timetable of an event flood (kvs-devsim --event-rate): how many events are due at a
// moment, and when the next one is. A sender that falls more than 100 ms (and more than one
// event) behind (a slow link, a suspended process) sends 100 ms worth at once and starts the
// timetable again from there, rather than its whole backlog in one burst.
#pragma once

#include <chrono>
#include <cstdint>

namespace devsim {

class FloodSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    // per_second > 0.
    FloodSchedule(int per_second, Clock::time_point start);

    // The events to send at now; they count as sent.
    uint64_t Take(Clock::time_point now);
    // When the next event is due.
    Clock::time_point Next() const;

  private:
    int rate_;
    Clock::time_point start_;
    uint64_t sent_ = 0;
};

}  // namespace devsim
