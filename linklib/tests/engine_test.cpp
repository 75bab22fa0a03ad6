// The request engine against a fake transport: slot rotation, matching replies to waiting
// requests, unsolicited messages and the reports of unmatched or malformed replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "basecomm.h"
#include "log_capture.h"
#include "scripted_peer.h"

namespace {

using kvs_test::Bytes;
using kvs_test::Reply;

// A transport whose SendMsg runs a script: it may answer at once through RecvMsg (the engine
// has already parked the slot), answer later, or fail.
class FakeComm : public CKVSH_BaseComm {
  public:
    std::function<bool(const uint8_t*, int)> on_send = [](const uint8_t*, int) { return true; };
    std::atomic<int> sent{0};
    bool SendMsg(const uint8_t* msg, int length) override {
        ++sent;
        return on_send(msg, length);
    }
    void Deliver(const Bytes& m) { RecvMsg(m.data(), static_cast<int>(m.size())); }
};

Bytes Request(uint8_t cmd) {
    Bytes m(12, 0);
    m[0] = 12;
    m[6] = cmd;
    m[7] = 1;
    return m;
}

const T_MSG_HEAD* Head(const Bytes& m) { return reinterpret_cast<const T_MSG_HEAD*>(m.data()); }

TEST(Engine, TheRequestAfterAFullRotationReusesSlotZero) {
    FakeComm c;
    int n = 0;
    c.on_send = [&](const uint8_t* m, int) {
        Bytes r = Reply(m[6], 0, {static_cast<uint8_t>(n++)});
        c.Deliver(r);
        return true;
    };
    Bytes req = Request(4);
    const T_MSG_HEAD* first = c.Request(Head(req), true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(first)[12], 0);
    constexpr int kSlots = CKVSH_BaseComm::kSlots;
    static_assert(kSlots >= 16, "a reply stays valid for 16 further requests");
    for (int i = 1; i < kSlots; ++i) ASSERT_NE(c.Request(Head(req), true), first);
    EXPECT_EQ(c.NextSlot(), 0);
    const T_MSG_HEAD* again = c.Request(Head(req), true);
    EXPECT_EQ(again, first);
    // The first pointer now shows the reply of the rotation's next round.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(first)[12], kSlots);
}

TEST(Engine, UnmatchedReplyIsReportedWithItsCode) {
    kvs_test::LogCapture log;
    FakeComm c;
    c.Deliver(Reply(9, 0));
    EXPECT_TRUE(log.Has(1, "接收到未能匹配的回应帧[命令号9]"));
}

TEST(Engine, UnsolicitedMessagesGoToTheCallbackOrAreDropped) {
    kvs_test::LogCapture log;
    FakeComm c;
    Bytes event(14, 0);
    event[0] = 14;
    event[6] = 20;
    c.Deliver(event);  // no callback: dropped without a report
    EXPECT_TRUE(log.Lines().empty());
    static Bytes got;
    static void* got_user;
    int user = 0;
    c.SetRecvCallback(
        [](const unsigned char* m, int n, void* u) {
            got.assign(m, m + n);
            got_user = u;
        },
        &user);
    c.Deliver(event);
    EXPECT_EQ(got, event);
    EXPECT_EQ(got_user, &user);
}

TEST(Engine, FailedSendReturnsAtOnceAndFreesTheSlot) {
    kvs_test::LogCapture log;
    FakeComm c;
    c.on_send = [](const uint8_t*, int) { return false; };
    Bytes req = Request(4);
    EXPECT_EQ(c.Request(Head(req), true), nullptr);
    EXPECT_TRUE(log.Lines().empty()) << "no timeout report";
    // The slot is free: a late reply to it is unmatched, not stored.
    c.Deliver(Reply(4, 0));
    EXPECT_TRUE(log.Has(1, "接收到未能匹配的回应帧[命令号4]"));
}

TEST(Engine, NoWaitReturnsTheRequestItself) {
    FakeComm c;
    Bytes req = Request(7);
    EXPECT_EQ(c.Request(Head(req), false), Head(req));
}

TEST(Engine, TimeoutIsReportedAndFreesTheSlot) {
    kvs_test::LogCapture log;
    FakeComm c;
    Bytes req = Request(5);
    EXPECT_EQ(c.RequestTimed(Head(req), 20), nullptr);
    EXPECT_TRUE(log.Has(1, "发送通讯命令失败:下位机回应超时！id = 5"));
    log.Clear();
    c.Deliver(Reply(5, 0));
    EXPECT_TRUE(log.Has(1, "接收到未能匹配的回应帧[命令号5]"));
}

// Replies carry only their code: a second request of the same code goes out only once the
// first is answered, so that each gets its own reply.
TEST(Engine, TwoRequestsOfOneCodeTakeTurnsOnTheLink) {
    FakeComm c;
    std::atomic<int> sent{0};
    c.on_send = [&](const uint8_t*, int) {
        ++sent;
        return true;
    };
    Bytes req = Request(11);  // a delete: never sent twice
    const T_MSG_HEAD* r0 = nullptr;
    const T_MSG_HEAD* r1 = nullptr;
    std::thread a([&] { r0 = c.Request(Head(req), true); });
    while (sent < 1) std::this_thread::yield();
    std::thread b([&] { r1 = c.Request(Head(req), true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent, 1) << "the second waits for the first's reply";
    c.Deliver(Reply(11, 0, {'A'}));
    a.join();
    while (sent < 2) std::this_thread::yield();
    c.Deliver(Reply(11, 0, {'B'}));
    b.join();
    ASSERT_NE(r0, nullptr);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r0)[12], 'A');
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r1)[12], 'B');
}

// A connection whose estimate has measured a quick link: its retransmission time is the floor.
void Prime(FakeComm& c, uint32_t floorUs) {
    c.SetLinkTiming(floorUs, 0);
    c.on_send = [&c](const uint8_t* m, int) {
        c.Deliver(Reply(m[6], 0));
        return true;
    };
    Bytes req = Request(4);
    ASSERT_NE(c.Request(Head(req), true), nullptr);
    ASSERT_EQ(c.Stats().rtoUs, floorUs);
}

int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

TEST(Retransmission, OnlyRequestsSafeToRepeatAreSentAgain) {
    struct Case {
        uint8_t cmd;
        bool repeats;
    } cases[] = {{4, true}, {1, true}, {10, false}, {11, false}};
    for (const Case& k : cases) {
        kvs_test::LogCapture log;
        FakeComm c;
        Prime(c, 20000);
        std::atomic<int> sent{0};
        c.on_send = [&](const uint8_t*, int) {
            ++sent;
            return true;
        };
        Bytes req = Request(k.cmd);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.RequestTimed(Head(req), 300), nullptr);
        EXPECT_GE(MsSince(start), 290);
        EXPECT_LT(MsSince(start), 2000);
        if (k.repeats) {
            // 20, 40, 80 and 160 ms apart, none within the last 20 ms of the wait.
            EXPECT_GE(sent, 3) << int(k.cmd);
            EXPECT_LE(sent, 5) << int(k.cmd);
        } else {
            EXPECT_EQ(sent, 1) << int(k.cmd);
        }
        EXPECT_EQ(c.Stats().noAnswer, 1u);
        EXPECT_EQ(c.Stats().retransmissions, static_cast<uint64_t>(sent - 1));
        EXPECT_TRUE(log.Has(1, "下位机回应超时")) << "one report, as without retransmission";
    }
}

TEST(Retransmission, ALostReplyCostsTheRetransmissionTimeNotTheWait) {
    FakeComm c;
    Prime(c, 20000);
    std::atomic<int> sent{0};
    c.on_send = [&](const uint8_t*, int) {
        if (++sent == 2) c.Deliver(Reply(4, 0, {'A'}));  // the first send's reply was lost
        return true;
    };
    Bytes req = Request(4);
    const auto start = std::chrono::steady_clock::now();
    const T_MSG_HEAD* r = c.Request(Head(req), true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r)[12], 'A');
    EXPECT_GE(MsSince(start), 19);
    EXPECT_LT(MsSince(start), 1000);
    const auto stats = c.Stats();
    EXPECT_EQ(stats.requests, 2u);
    EXPECT_EQ(stats.retransmissions, 1u);
    EXPECT_EQ(stats.noAnswer, 0u);
    EXPECT_EQ(stats.rtoUs, 40000u) << "the next request starts backed off";
}

// The first send's reply comes after all, once the second send was answered: it must not
// answer the next request of that code, which waits for it (or for the guard time).
TEST(Retransmission, ALateCopyIsDroppedAndTheNextRequestOfItsCodeGetsItsOwnReply) {
    struct Case {
        const char* what;
        bool copyComes;
    } cases[] = {{"the copy comes", true}, {"the copy was lost", false}};
    for (const Case& k : cases) {
        kvs_test::LogCapture log;
        FakeComm c;
        Prime(c, 200000);
        std::atomic<int> sent{0};
        c.on_send = [&](const uint8_t*, int) {
            if (++sent == 2) c.Deliver(Reply(4, 0, {'A'}));
            return true;
        };
        Bytes req = Request(4);
        const T_MSG_HEAD* a = c.Request(Head(req), true);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(a)[12], 'A');
        const auto ended = std::chrono::steady_clock::now();

        const T_MSG_HEAD* b = nullptr;
        std::thread next([&] { b = c.Request(Head(req), true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sent, 2) << k.what << ": the next request is held";
        if (k.copyComes) c.Deliver(Reply(4, 0, {'a'}));  // the late copy
        while (sent < 3) std::this_thread::yield();
        if (!k.copyComes) {
            EXPECT_GE(MsSince(ended), 190) << k.what << ": held for the guard time";
        }
        c.Deliver(Reply(4, 0, {'B'}));
        next.join();
        ASSERT_NE(b, nullptr) << k.what;
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(b)[12], 'B') << k.what;
        EXPECT_EQ(c.Stats().strays, k.copyComes ? 1u : 0u) << k.what;
        EXPECT_FALSE(log.Has(1, "接收到未能匹配的回应帧")) << k.what << ": an expected copy";
    }
}

TEST(Engine, MalformedRepliesFailTheirRequestWithAReport) {
    struct Case {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"length below 12",
         [] {
             Bytes r = Reply(4, 0, {1, 2, 3});
             r[0] = 8;
             return r;
         }()},
        {"length past what arrived",
         [] {
             Bytes r = Reply(4, 0, {1, 2, 3});
             r[0] = 200;
             return r;
         }()},
    };
    for (const Case& k : cases) {
        kvs_test::LogCapture log;
        FakeComm c;
        c.on_send = [&](const uint8_t*, int) {
            c.Deliver(k.reply);
            return true;
        };
        Bytes req = Request(4);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.Request(Head(req), true), nullptr) << k.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << k.what << ": failed at once, not by timeout";
        EXPECT_TRUE(log.Has(1, "接收到格式错误的回应帧[命令号4")) << k.what;
    }
}

TEST(Engine, RecoveryNoticesBecomeReports) {
    const std::pair<int, const char*> cases[] = {{0, "通讯设备恢复成功"},
                                                 {-1, "通讯内部错误,尝试恢复"},
                                                 {-2, "通讯设备无法恢复，请重新启动KVS"}};
    for (auto& [notice, text] : cases) {
        kvs_test::LogCapture log;
        FakeComm c;
        c.RecvMsg(nullptr, notice);
        EXPECT_TRUE(log.Has(1, text)) << notice;
    }
    kvs_test::LogCapture log;
    FakeComm c;
    c.RecvMsg(nullptr, 5);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(Engine, ReplyCopyStopsAtTheReplysOwnLength) {
    FakeComm c;
    Bytes req = Request(4);
    c.on_send = [&](const uint8_t*, int) {
        Bytes r = Reply(4, 0, Bytes(100, 0xEE));
        c.Deliver(r);
        return true;
    };
    ASSERT_NE(c.Request(Head(req), true), nullptr);
    // A shorter reply later in the same slot leaves the old bytes past its length alone,
    // proving that only length bytes are copied.
    for (int i = 1; i < CKVSH_BaseComm::kSlots; ++i) c.Request(Head(req), true);
    Bytes shortReply = Reply(4, 0, {1});
    Bytes padded = shortReply;
    padded.resize(60, 0x11);  // bytes that arrived beyond the message's length
    c.on_send = [&](const uint8_t*, int) {
        c.Deliver(padded);
        return true;
    };
    const uint8_t* r = reinterpret_cast<const uint8_t*>(c.Request(Head(req), true));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[12], 1);
    EXPECT_EQ(r[13], 0xEE);
}

// Once the link has delivered a reply twice, a reply equal to the previous one of its code may
// be a late copy of it: it gives way to a different reply, and when none comes, the request
// (safe to repeat) asks again and takes the next one.
TEST(Retransmission, AReplyEqualToThePreviousOneGivesWayOnALinkThatDuplicates) {
    FakeComm c;
    Prime(c, 20000);
    Bytes req = Request(4);
    // Answers with first; then with second, or, without one, with first again once the
    // request has asked again (again), or not at all.
    auto ask = [&](const Bytes& first, const Bytes* second, bool again) {
        std::atomic<int> sent{0};
        c.on_send = [&](const uint8_t*, int) {
            ++sent;
            return true;
        };
        const T_MSG_HEAD* r = nullptr;
        std::thread t([&] { r = c.Request(Head(req), true); });
        while (sent < 1) std::this_thread::yield();
        c.Deliver(first);
        if (second) c.Deliver(*second);
        if (again) {
            for (int i = 0; i < 2000 && sent < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(sent, 2) << "asked again";
            c.Deliver(first);
        }
        t.join();
        return r ? reinterpret_cast<const uint8_t*>(r)[12] : -1;
    };
    const Bytes x = Reply(4, 0, {'X'}), y = Reply(4, 0, {'Y'});
    EXPECT_EQ(ask(x, nullptr, false), 'X') << "no duplicates seen: taken at once";
    EXPECT_EQ(ask(x, nullptr, false), 'X') << "equal to the one before, still taken at once";
    c.Deliver(x);  // a copy nobody asked for: the link duplicates
    EXPECT_EQ(ask(x, &y, false), 'Y') << "the copy gives way to the request's own reply";
    EXPECT_EQ(ask(y, nullptr, true), 'Y') << "its own reply equal to the one before, confirmed";
}

}  // namespace
