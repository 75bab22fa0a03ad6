// The round-trip estimate of one connection and the retransmission schedule derived from it.
//
// Pure calculations (no clock, no threads): the request engine feeds measured round trips in
// and asks for the time after which a reply counts as lost. The estimate is TCP's (RFC 6298):
// a smoothed round trip and its mean variation, the retransmission time being the smoothed
// round trip plus four variations, never below the way's floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvs {

// Retransmission time before the first measurement, the least any way allows (about what a
// timed wait of the platform can resolve), and the most any interval grows to.
constexpr uint32_t kInitialRtoUs = 100000;
constexpr uint32_t kMinRtoUs = 1000;
constexpr uint32_t kMaxResendIntervalUs = 1000000;

class RttEstimator {
  public:
    // floorUs: the least retransmission time this way allows (measured per way).
    explicit RttEstimator(uint32_t floorUs = 0) : m_floorUs(floorUs) {}

    void SetFloorUs(uint32_t floorUs) { m_floorUs = floorUs; }
    uint32_t FloorUs() const { return m_floorUs; }

    // One measured round trip of a request that was sent once (a reply to a repeated request
    // could answer any of its sends, so it measures nothing).
    void Sample(uint32_t rttUs);

    bool Measured() const { return m_measured; }
    uint32_t SrttUs() const { return m_srttUs; }
    uint32_t RttvarUs() const { return m_rttvarUs; }
    // srtt + 4 rttvar, at least the floor and kMinRtoUs; kInitialRtoUs (at least the floor)
    // before the first measurement.
    uint32_t RtoUs() const;

  private:
    uint32_t m_floorUs;
    uint32_t m_srttUs = 0;
    uint32_t m_rttvarUs = 0;
    bool m_measured = false;
};

// The wait after send number k (0 = the first send) before the next one: rtoUs doubled k
// times, at most maxUs (and never below rtoUs).
uint32_t ResendIntervalUs(uint32_t rtoUs, unsigned k, uint32_t maxUs);

// The greatest interval for a request waiting waitUs in all: a quarter of its wait, at most
// kMaxResendIntervalUs, at least rtoUs.
uint32_t MaxResendIntervalUs(uint32_t rtoUs, uint32_t waitUs);

// Whether a send due at dueUs (from the first send) is still worth making: a reply to it needs
// at least rtoUs, so none is made later than rtoUs before the end of the wait.
inline bool ResendFits(uint64_t dueUs, uint32_t rtoUs, uint32_t waitUs) {
    return dueUs + rtoUs <= waitUs;
}

// The times (us from the first send) of every send of a repeat-safe request whose reply never
// comes: 0, then each interval after the one before, as long as ResendFits.
std::vector<uint64_t> SendScheduleUs(uint32_t rtoUs, uint32_t waitUs);

// How long n bytes take on a line that carries one byte in byteNs (0 for packet links).
inline uint32_t LineTimeUs(size_t bytes, uint32_t byteNs) {
    const uint64_t us = static_cast<uint64_t>(bytes) * byteNs / 1000;
    return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

// A serial line of this baud carries a byte in ten bit times (start, eight data, stop).
inline uint32_t SerialByteNs(unsigned baud) {
    return baud ? static_cast<uint32_t>(10000000000ull / baud) : 0;
}

}  // namespace kvs
