// The live values' refresh plan: names of the visible slots, pace per link, age of a value.
#include "model/live_plan.h"

#include <gtest/gtest.h>

TEST(LivePlan, SlotNamesBecomeValueNamesOnceEachInOrder) {
    const QStringList slotNames = {
        "计数器-1:计数值", "与门-1:输入1", "计数器-1:计数值", "no-colon", ":x", "c-1:", "a:b:c"};
    EXPECT_EQ(SlotValueNames(slotNames), (QStringList{"计数器-1.计数值", "与门-1.输入1", "a:b.c"}));
}

TEST(LivePlan, PeriodFitsTheLink) {
    struct Case {
        LinkWay way;
        int baud;
        int bytes;
        int period;
    };
    const Case cases[] = {
        {LinkWay::Udp, 0, 100000, 100},  // fast links: ten a second whatever the size
        {LinkWay::Usb, 0, 100000, 100},
        {LinkWay::Serial, 115200, 100, 100},   // 9 ms on the line: the fast pace still fits
        {LinkWay::Serial, 115200, 1152, 200},  // 100 ms on the line: twice that
        {LinkWay::Serial, 9600, 960, 2000},    // a slow line refreshes less often
        {LinkWay::Serial, 0, 960, 100},        // unknown baud: no line time to respect
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveBasePeriodMs(c.way, c.baud, c.bytes), c.period)
            << int(c.way) << " " << c.baud << " " << c.bytes;
    EXPECT_EQ(LineTimeMs(1, 115200), 1);  // rounded up
    EXPECT_EQ(LineTimeMs(11520, 115200), 1000);
}

TEST(LivePlan, DelayKeepsTheRefreshBusyAtMostHalfTheTime) {
    const std::pair<int, int> spentDelay[] = {{0, 100}, {30, 70},   {50, 50},
                                              {80, 80}, {400, 400}, {-5, 100}};
    for (const auto& [spent, delay] : spentDelay)
        EXPECT_EQ(LiveDelayMs(100, spent), delay) << spent;
}

TEST(LivePlan, ValueOlderThanTwoPeriodsIsStale) {
    const struct {
        int64_t readAt, now;
        bool stale;
    } cases[] = {{1000, 1200, false}, {1000, 1201, true}, {0, 50, true}, {1000, 1000, false}};
    for (const auto& c : cases) EXPECT_EQ(LiveValueStale(c.readAt, c.now, 100), c.stale) << c.now;
}

TEST(LivePlan, LongTextsAreShortenedWithAnEllipsis) {
    EXPECT_EQ(ShortLiveText("12345", 5), "12345");
    EXPECT_EQ(ShortLiveText("123456", 5), QStringLiteral("1234…"));
    EXPECT_EQ(ShortLiveText("abc", 0), "");
}

TEST(LivePlan, BaudIsReadFromTheSerialLinkText) {
    const std::pair<const char*, int> cases[] = {{"/dev/ttyUSB0:115200-8-1-N", 115200},
                                                 {"/tmp/kvs:tty:9600-8-1-N", 9600},
                                                 {"/dev/ttyS0", 0},
                                                 {"COM1:x-8-1-N", 0}};
    for (const auto& [text, baud] : cases) EXPECT_EQ(SerialBaud(text), baud) << text;
}
