// The round-trip estimate, the retransmission schedule and the table of requests that may be
// sent again, as plain functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbk.h"
#include "msg.h"
#include "repeat.h"
#include "rtt.h"

namespace {

using kvs::RttEstimator;

// One row of the estimate table: the floor given to the estimator, the samples fed in order, and
// the srtt, rttvar and rto expected afterwards, all in microseconds.
struct Link {
    const char* what;
    uint32_t floorUs;
    std::vector<uint32_t> samplesUs;
    uint32_t srttUs, rttvarUs, rtoUs;
};

TEST(RttEstimate, FollowsTheLinkAndNeverGoesBelowTheFloor) {
    const Link links[] = {
        // Nothing measured yet: the initial time, or the floor when that is longer.
        {"unmeasured", 5000, {}, 0, 0, kvs::kInitialRtoUs},
        {"unmeasured slow way", 300000, {}, 0, 0, 300000},
        // The first sample sets srtt and half of it as the variation.
        {"first sample", 0, {40000}, 40000, 20000, 120000},
        // A steady quick link settles on its round trip; the floor holds the time up.
        {"steady loopback", 5000, std::vector<uint32_t>(50, 60), 60, 0, 5000},
        {"steady LAN", 1000, std::vector<uint32_t>(50, 2000), 2000, 0, 2000},
        // One spike raises the variation at once and the time with it: the variation had
        // decayed to 421, then (3 * 421 + 48000) / 4; srtt (7 * 2000 + 50000) / 8.
        {"a spike", 1000, {2000, 2000, 2000, 2000, 50000}, 8000, 12315, 8000 + 4 * 12315},
        // The floor of the platform's timed waits holds even without a way's floor.
        {"no floor", 0, std::vector<uint32_t>(50, 10), 10, 0, kvs::kMinRtoUs},
    };
    // Each row gets a fresh estimator, so no sample carries over; in the first-sample row rto is
    // 40000 + 4 * 20000 = 120000, above its zero floor.
    for (const Link& l : links) {
        RttEstimator e(l.floorUs);
        for (uint32_t s : l.samplesUs) e.Sample(s);
        EXPECT_EQ(e.SrttUs(), l.srttUs) << l.what;
        EXPECT_EQ(e.RttvarUs(), l.rttvarUs) << l.what;
        EXPECT_EQ(e.RtoUs(), l.rtoUs) << l.what;
    }
}

TEST(RttEstimate, ASpikeFadesWithTheSamplesAfterIt) {
    RttEstimator e(1000);
    for (int i = 0; i < 8; ++i) e.Sample(2000);
    // After eight samples of 2000 the variation has decayed from 1000 to 132; the spike makes it
    // (3 * 132 + 298000) / 4 = 74599 and srtt (7 * 2000 + 300000) / 8 = 39250, so rto is 39250 + 4
    // * 74599 = 337646.
    e.Sample(300000);
    const uint32_t raised = e.RtoUs();
    EXPECT_GT(raised, 300000u);
    // Each quiet sample cuts the variation to three quarters and moves srtt an eighth of the way
    // back, so forty of them bring rto under twice the round trip.
    for (int i = 0; i < 40; ++i) e.Sample(2000);
    EXPECT_LT(e.RtoUs(), 4000u) << "back near the link's own round trip";
}

TEST(RetransmitSchedule, SendsDoubleTheirIntervalsWithinTheWait) {
    struct Case {
        const char* what;
        uint32_t rtoUs, waitUs;
        std::vector<uint64_t> sendsUs;
    } cases[] = {
        {"quick link, ordinary wait: the intervals double up to a second, none in the last rto",
         5000,
         10000000,
         {0, 5000, 15000, 35000, 75000, 155000, 315000, 635000, 1275000, 2275000, 3275000, 4275000,
          5275000, 6275000, 7275000, 8275000, 9275000}},
        {"short wait: a quarter of it is the longest interval",
         2000,
         100000,
         {0, 2000, 6000, 14000, 30000, 55000, 80000}},
        {"a reply could not come back within the wait: sent once", 600000, 500000, {0}},
        {"the boot commands' wait", 100000, 500000, {0, 100000, 225000, 350000}},
    };
    // Intervals double from rto up to a cap, a second or a quarter of the wait whichever is less,
    // and a send is made only while a whole rto still fits in the wait: in the boot case the
    // intervals are 100000, 125000 and 125000, and a send at 475000 is left out because 475000 +
    // 100000 passes 500000.
    for (const Case& c : cases)
        EXPECT_EQ(kvs::SendScheduleUs(c.rtoUs, c.waitUs), c.sendsUs) << c.what;
}

TEST(RetransmitSchedule, ADeadLinkCostsABoundedNumberOfSends) {
    // The least retransmission time over a whole ordinary wait.
    const auto sends = kvs::SendScheduleUs(kvs::kMinRtoUs, 10000000);
    // Since intervals stop growing at the cap, even the least rto gives a bounded count over ten
    // seconds, and the last send still leaves a whole rto for its reply.
    EXPECT_LT(sends.size(), 20u);
    EXPECT_LE(sends.back() + kvs::kMinRtoUs, 10000000u);
}

TEST(RetransmitSchedule, SerialBytesTakeTheirTimeAtTheLineSpeed) {
    struct Case {
        unsigned baud;
        size_t bytes;
        uint32_t us;
    } cases[] = {
        {115200, 1, 86},                                 // ten bits per byte
        {115200, 1152, 99999},                           // a 1 KiB reply is a tenth of a second
        {9600, 100, 104166},   {9600, 65541, 68271831},  // the largest frame
        {0, 1000, 0},                                    // a packet link adds nothing
    };
    // SerialByteNs rounds one byte's time down to whole nanoseconds before LineTimeUs multiplies
    // it: at 115200 baud a byte is 86805 ns, so 1152 bytes make 99999360 ns, or 99999 rather than
    // 100000. 65541 is 65535 message bytes plus the six-byte frame head.
    for (const Case& c : cases)
        EXPECT_EQ(kvs::LineTimeUs(c.bytes, kvs::SerialByteNs(c.baud)), c.us)
            << c.baud << " " << c.bytes;
}

// Converts UTF-8 literals to GBK so the names below are compared in the same encoding as the other
// tests send.
std::string G(const char* utf8) { return kvs::Utf8ToGbk(std::string(utf8)); }

// Builds a request: a zeroed 12-byte head with the command in byte 6 and b8 and b9 in bytes 8 and
// 9, then each text with a terminating zero. Only byte 0 of the length is written, which is enough
// for the short messages built here.
std::vector<uint8_t> Message(uint8_t cmd, std::initializer_list<std::string> texts, uint8_t b8 = 0,
                             uint8_t b9 = 0) {
    std::vector<uint8_t> m(12, 0);
    m[6] = cmd;
    m[8] = b8;
    m[9] = b9;
    for (const std::string& t : texts) {
        m.insert(m.end(), t.begin(), t.end());
        m.push_back(0);
    }
    m[0] = static_cast<uint8_t>(m.size());
    return m;
}

// Reads, plain value writes, links, memory data writes and the settings read and write are
// expected to repeat. Writes of true that start, restart or write flash, component commands, list
// edits, creates, deletes, downloads, boot and unknown codes are not. A write or batch missing its
// values, or whose lists differ in length, is refused.
TEST(RepeatTable, ReadsAndStateWritesRepeatWhatCreatesOrStartsDoesNot) {
    const std::string mgr = G("组件管理器");
    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
        bool repeats;
    } cases[] = {
        {"tree", Message(1, {}), true},
        {"attribute records", Message(2, {"c-1"}), true},
        {"one attribute", Message(3, {"c-1", "a"}), true},
        {"value", Message(4, {"c-1", "a"}), true},
        {"real value", Message(5, {"c-1", "a"}), true},
        {"link source", Message(6, {"c-1", "a"}), true},
        {"slots", Message(12, {"c-1"}), true},
        {"upload", Message(14, {}), true},
        {"memory data", Message(16, {"c-1", "a"}), true},
        {"batch read", Message(18, {"c-1.a;c-1.b;"}), true},
        {"key", Message(30, {}), true},
        {"a value", Message(7, {"c-1", "a", "12"}), true},
        {"false", Message(7, {mgr, G("运行状态"), "false"}), true},
        {"the flash address", Message(7, {mgr, G("Flash操作地址"), "256"}), true},
        {"the flash read", Message(7, {mgr, G("Flash执行读取"), "true"}), true},
        {"starting the work loop", Message(7, {mgr, G("运行状态"), "true"}), false},
        {"the restart", Message(7, {mgr, G("重新启动"), "TRUE"}), false},
        {"the flash write", Message(7, {mgr, G("Flash执行写入"), "true"}), false},
        {"the sampler's start", Message(7, {mgr, G("启动采样"), "true"}), false},
        {"a command of a component", Message(7, {"c-1", G("清零"), "true"}), false},
        {"a write without its value", Message(7, {"c-1", "a"}), false},
        {"batch of values", Message(19, {"c-1.a;c-1.b;", "1;x;"}), true},
        {"batch with the flash read", Message(19, {mgr + "." + G("Flash执行读取") + ";", "true;"}),
         true},
        {"batch that starts something", Message(19, {"c-1.a;c-1.b;", "1;true;"}), false},
        {"batch whose lists differ", Message(19, {"c-1.a;c-1.b;", "1;"}), false},
        {"link", Message(8, {"c-1", "in", "c-2:out"}), true},
        {"unlink", Message(8, {"c-1", "in", ""}), true},
        {"list edit", Message(8, {"c-1", "a", "x"}, 1, 2), false},
        {"write memory data", Message(17, {"c-1", "a"}), true},
        {"read settings", Message(13, {}, 4), true},
        {"write settings", Message(13, {}, 5), true},
        {"save to flash", Message(13, {}, 1), false},
        {"clear the configuration", Message(13, {}, 3), false},
        {"create", Message(10, {"c", ""}), false},
        {"delete", Message(11, {"c-1"}), false},
        {"download", Message(15, {"text"}), false},
        {"boot", Message(51, {}), false},
        {"unknown code", Message(99, {}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvs::IsRepeatSafe(c.msg.data(), c.msg.size()), c.repeats) << c.what;
    // The same tree request cut to 11 bytes is refused, though at full length it repeats.
    EXPECT_FALSE(kvs::IsRepeatSafe(cases[0].msg.data(), 11)) << "shorter than a head";
}

}  // namespace
