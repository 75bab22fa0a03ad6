/*
 * Updates a smoothed round trip and its variation from each sample and turns them into a
 * retransmission time. The schedule functions space the repeated sends by doubling that time up to
 * a cap, and they stop once a reply could no longer arrive within the wait.
 */
#include "rtt.h"

#include <algorithm>

namespace kvs {

void RttEstimator::Sample(uint32_t rttUs) {
    if (!m_measured) {
        m_srttUs = rttUs;
        // The first sample seeds both values; for example, 8000 us gives an RTO of 8000 + 4 * 4000
        // = 24000 us.
        m_rttvarUs = rttUs / 2;
        m_measured = true;
        return;
    }
    const uint32_t diff = m_srttUs > rttUs ? m_srttUs - rttUs : rttUs - m_srttUs;
    // Gains of 1/4 and 1/8, in 64 bits so that long samples cannot overflow.
    m_rttvarUs = static_cast<uint32_t>((3ull * m_rttvarUs + diff) / 4);
    m_srttUs = static_cast<uint32_t>((7ull * m_srttUs + rttUs) / 8);
}

uint32_t RttEstimator::RtoUs() const {
    if (!m_measured) return std::max(kInitialRtoUs, m_floorUs);
    const uint64_t rto = static_cast<uint64_t>(m_srttUs) + 4ull * m_rttvarUs;
    const uint64_t least = std::max(m_floorUs, kMinRtoUs);
    return static_cast<uint32_t>(std::clamp<uint64_t>(rto, least, UINT32_MAX));
}

uint32_t ResendIntervalUs(uint32_t rtoUs, unsigned k, uint32_t maxUs) {
    rtoUs = std::max(rtoUs, kMinRtoUs);
    uint64_t interval = rtoUs;
    // Doubling stops once maxUs is reached, so a large k cannot overflow.
    for (unsigned i = 0; i < k && interval < maxUs; ++i) interval *= 2;
    return static_cast<uint32_t>(std::max<uint64_t>(rtoUs, std::min<uint64_t>(interval, maxUs)));
}

uint32_t MaxResendIntervalUs(uint32_t rtoUs, uint32_t waitUs) {
    return std::max(rtoUs, std::min(waitUs / 4, kMaxResendIntervalUs));
}

std::vector<uint64_t> SendScheduleUs(uint32_t rtoUs, uint32_t waitUs) {
    rtoUs = std::max(rtoUs, kMinRtoUs);
    std::vector<uint64_t> sends{0};
    const uint32_t maxUs = MaxResendIntervalUs(rtoUs, waitUs);
    // For example, with rto 1000 and wait 10000 the cap is 2500, giving sends at 0, 1000, 3000,
    // 5500 and 8000; 10500 + 1000 exceeds the wait.
    for (unsigned k = 0;; ++k) {
        const uint64_t next = sends.back() + ResendIntervalUs(rtoUs, k, maxUs);
        if (!ResendFits(next, rtoUs, waitUs)) break;
        sends.push_back(next);
    }
    return sends;
}

}  // namespace kvs
