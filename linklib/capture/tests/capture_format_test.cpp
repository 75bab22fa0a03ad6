// The pieces of a capture that need no connection: pcapng blocks written and read back, the
// reader's checks on damaged files, the pseudo-header, the record queue's ring, the names a
// request carries and the operation tags.
#include "capture_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gbk.h"
#include "msg.h"
#include "pcapng.h"
#include "record_queue.h"
#include "request_object.h"
#include "thread_trace.h"

namespace {

using kvs::capture::PseudoHeader;
using Bytes = std::vector<uint8_t>;

std::string G(const char* utf8) { return kvs::Utf8ToGbk(std::string(utf8)); }

Bytes SampleFile() {
    Bytes f;
    kvs::pcapng::AppendSectionHeader(f, "test");
    kvs::pcapng::AppendInterface(f, 147, "kvsh", "frames");
    const uint8_t head[3] = {1, 2, 3};
    const uint8_t data[6] = {4, 5, 6, 7, 8, 9};
    kvs::pcapng::AppendPacket(f, 1700000000123456, head, 3, data, 6, {"连接", "", "坏帧"});
    kvs::pcapng::AppendPacket(f, 1700000000123999, nullptr, 0, data, 1, {});
    return f;
}

TEST(Pcapng, PacketsReadBackWithTheirTimesBytesAndComments) {
    const Bytes f = SampleFile();
    kvs::pcapng::Reader r(f.data(), f.size());
    kvs::pcapng::Packet p;
    ASSERT_TRUE(r.Next(&p));
    EXPECT_EQ(p.link_type, 147);
    EXPECT_EQ(p.time_us, 1700000000123456);
    EXPECT_EQ(Bytes(p.data, p.data + p.length), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(p.comments, (std::vector<std::string>{"连接", "坏帧"}));
    ASSERT_TRUE(r.Next(&p));
    EXPECT_EQ(Bytes(p.data, p.data + p.length), Bytes{4});
    EXPECT_TRUE(p.comments.empty());
    EXPECT_FALSE(r.Next(&p));
    EXPECT_EQ(r.Error(), "");
}

TEST(Pcapng, DamagedFilesEndTheReadingWithAReason) {
    const Bytes good = SampleFile();
    const size_t second = [] {  // where the first packet block starts
        Bytes head;
        kvs::pcapng::AppendSectionHeader(head, "test");
        kvs::pcapng::AppendInterface(head, 147, "kvsh", "frames");
        return head.size();
    }();
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        size_t packets;
        const char* error;
    } cases[] = {
        {"empty", {}, 0, ""},
        {"not pcapng", Bytes(64, 0x41), 0, "not a pcapng file"},
        {"cut inside a block", Bytes(good.begin(), good.end() - 5), 1, "bad block length"},
        {"length beyond the file", with(second + 4, 0xF0), 0, "bad block length"},
        {"trailing length differs", with(second + good[second + 4] - 4, 0x44), 0,
         "block lengths disagree"},
        {"packet of interface 3", with(second + 8, 3), 0, "undescribed interface"},
        {"captured length too big", with(second + 8 + 12, 0x7F), 0, "runs past its block"},
    };
    for (const Case& c : cases) {
        kvs::pcapng::Reader r(c.bytes.data(), c.bytes.size());
        kvs::pcapng::Packet p;
        size_t n = 0;
        while (r.Next(&p)) ++n;
        EXPECT_EQ(n, c.packets) << c.what;
        EXPECT_NE(r.Error().find(c.error), std::string::npos) << c.what << ": " << r.Error();
    }
}

TEST(PseudoHeader, RoundTripsAndRefusesShortOrForeignHeaders) {
    PseudoHeader h;
    h.way = KVS_WAY_UDP;
    h.direction = kvs::capture::Direction::kReceived;
    h.state = KVS_FRAME_BAD_CHECKSUM;
    h.flags = kvs::capture::kFlagNoWait;
    h.connection = 0x1234;
    h.request = 0xA1B2C3D4;
    h.datagrams = 3;
    uint8_t b[kvs::capture::kPseudoSize + 2] = {};
    kvs::capture::EncodePseudoHeader(h, b);
    EXPECT_EQ(Bytes(b, b + 16),
              (Bytes{1, 16, 2, 1, 2, 1, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 3, 0, 0, 0}));
    PseudoHeader back;
    size_t size = 0;
    ASSERT_TRUE(kvs::capture::ParsePseudoHeader(b, sizeof b, &back, &size));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(back.request, h.request);
    EXPECT_EQ(back.connection, h.connection);
    EXPECT_EQ(back.datagrams, 3);
    // A later version's longer header is skipped by its own length.
    b[1] = 18;
    ASSERT_TRUE(kvs::capture::ParsePseudoHeader(b, sizeof b, &back, &size));
    EXPECT_EQ(size, 18u);
    EXPECT_FALSE(kvs::capture::ParsePseudoHeader(b, 15, &back, &size));
    b[1] = 19;  // longer than the packet
    EXPECT_FALSE(kvs::capture::ParsePseudoHeader(b, sizeof b, &back, &size));
    b[1] = 16;
    b[0] = 2;
    EXPECT_FALSE(kvs::capture::ParsePseudoHeader(b, sizeof b, &back, &size));
}

// Pushes a record whose body is n bytes of the value id; false when it was lost.
bool Push(kvs::capture::CRecordQueue& q, uint32_t id, size_t n) {
    kvs::capture::CRecordQueue::Reservation r;
    if (!q.Reserve(n, &r)) return false;
    std::memset(r.body, static_cast<int>(id & 0xFF), n);
    if (n >= 4) std::memcpy(r.body, &id, 4);
    q.Commit(r);
    return true;
}

struct Got {
    uint32_t id;
    size_t n;
    uint32_t lost_before;
};

// Reads every committed record from the consumer's place; returns them and where it stopped.
std::pair<std::vector<Got>, uint64_t> Drain(kvs::capture::CRecordQueue& q) {
    std::vector<Got> got;
    uint64_t off = q.Begin();
    const uint64_t end = q.Reserved();
    while (off != end) {
        kvs::capture::CRecordQueue::Entry e;
        bool is_record = false;
        uint64_t next;
        if (!q.Read(off, &next, &e, &is_record)) break;
        off = next;
        if (!is_record) continue;
        uint32_t id = 0;
        std::memcpy(&id, e.body, 4);
        for (size_t k = 4; k < e.body_n; ++k)
            EXPECT_EQ(e.body[k], static_cast<uint8_t>(id & 0xFF)) << "record " << id << " torn";
        got.push_back({id, e.body_n, e.lost_before});
    }
    return {got, off};
}

TEST(RecordQueue, RecordsWrapWholeAndWhatDoesNotFitIsCountedOnTheNext) {
    kvs::capture::CRecordQueue q(1024);
    // Consumed two at a time, so that the records wrap around the ring many times.
    uint32_t next = 1, expected = 1;
    for (int round = 0; round < 200; ++round) {
        for (int k = 0; k < 2; ++k, ++next) ASSERT_TRUE(Push(q, next, 50 + next % 200));
        auto [got, end] = Drain(q);
        ASSERT_EQ(got.size(), 2u);
        for (const Got& g : got) {
            ASSERT_EQ(g.id, expected);
            ASSERT_EQ(g.n, 50 + expected % 200);
            ++expected;
        }
        q.Release(end);
    }
    // Unconsumed, the ring fills; the losses ride on the first record that fits again.
    int queued = 0;
    while (Push(q, 9, 100)) ++queued;
    EXPECT_FALSE(Push(q, 9, 100));
    EXPECT_GT(queued, 3);
    q.Release(Drain(q).second);
    ASSERT_TRUE(Push(q, 10, 8));
    auto [after, end] = Drain(q);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, 10u);
    EXPECT_EQ(after[0].lost_before, 2u);
    EXPECT_EQ(q.TakeLost(), 0u);
    q.Release(end);
    // A record larger than the ring can never fit.
    EXPECT_FALSE(Push(q, 11, 2000));
    EXPECT_EQ(q.TakeLost(), 1u);
}

// Many producers at once: every record arrives whole, in each producer's order, and nothing is
// lost that was not counted.
TEST(RecordQueue, ConcurrentProducersNeitherTearNorDropUncounted) {
    kvs::capture::CRecordQueue q(4096);
    constexpr uint32_t kThreads = 4, kEach = 3000;
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < kThreads; ++t)
        producers.emplace_back([&q, t] {
            // The id carries the producer in its top byte and the count below.
            for (uint32_t i = 1; i <= kEach; ++i) Push(q, (t << 24) | i, 8 + i % 40);
        });
    uint32_t last[kThreads] = {}, received = 0, lost = 0;
    std::thread consumer([&] {
        for (;;) {
            const bool finished = done.load();
            auto [got, end] = Drain(q);
            for (const Got& g : got) {
                lost += g.lost_before;
                ++received;
                const uint32_t t = g.id >> 24, i = g.id & 0xFFFFFF;
                EXPECT_GT(i, last[t]);
                last[t] = i;
            }
            q.Release(end);
            if (finished && end == q.Reserved()) return;
        }
    });
    for (auto& p : producers) p.join();
    done = true;
    consumer.join();
    lost += q.TakeLost();
    EXPECT_EQ(received + lost, kThreads * kEach);
}

Bytes Request(uint8_t cmd, std::initializer_list<std::string> texts) {
    uint8_t buf[512];
    kvs::MsgBuilder b(buf, sizeof buf, cmd, 1);
    for (const std::string& t : texts) b.Text(t.c_str());
    return Bytes(b.data(), b.data() + b.size());
}

TEST(RequestObject, NamesWhatTheRequestCarries) {
    const std::string timer = G("定时器-1");
    const std::string enabled = G("启用定时器");
    const std::string longName(200, 'x');
    struct Case {
        Bytes msg;
        std::string object;
    } cases[] = {
        {Request(4, {timer, enabled}), timer + "." + enabled},
        {Request(7, {timer, enabled, "true"}), timer + "." + enabled},
        {Request(11, {timer}), timer},
        {Request(10, {G("定时器"), ""}), G("定时器")},
        {Request(18, {"a-1.b;c-2.d;"}), "a-1.b;c-2.d;"},
        {Request(1, {}), ""},
        {Request(30, {"62719405"}), ""},  // the key is not a name
        {Request(2, {longName}), std::string(127, 'x')},
        {Bytes{1, 2, 3}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvs::capture::RequestObject(c.msg.data(), c.msg.size()), c.object)
            << kvs::GbkToUtf8(c.object);
    // A name without its NUL at the end of the message is read up to the end; a cut never
    // splits a two-byte character.
    Bytes cut = Request(3, {timer});
    cut.pop_back();
    EXPECT_EQ(kvs::capture::RequestObject(cut.data(), cut.size()), timer);
    std::string chinese;
    while (chinese.size() < 130) chinese += G("器");
    Bytes wide = Request(2, {"a" + chinese});
    EXPECT_EQ(kvs::capture::RequestObject(wide.data(), wide.size()).size(), 127u);
}

TEST(OperationTag, NestsPerThreadAndCutsOnACharacterBoundary) {
    auto CurrentOperation = [] { return kvs::capture::CurrentOperation().gbk; };
    EXPECT_EQ(CurrentOperation(), "");
    kvs::capture::BeginOperation(G("连接").c_str());
    kvs::capture::BeginOperation(G("加载图表").c_str());
    EXPECT_EQ(CurrentOperation(), G("加载图表"));
    std::thread([] { EXPECT_EQ(kvs::capture::CurrentOperation().gbk, ""); }).join();
    // Captures get the UTF-8 form.
    EXPECT_EQ(kvs::capture::CurrentOperation().utf8, "加载图表");
    kvs::capture::EndOperation();
    EXPECT_EQ(CurrentOperation(), G("连接"));
    // Deeper than eight levels: counted, the eighth name stays.
    for (int i = 2; i <= 10; ++i) kvs::capture::BeginOperation(std::to_string(i).c_str());
    EXPECT_EQ(CurrentOperation(), "8");
    for (int i = 10; i >= 2; --i) kvs::capture::EndOperation();
    EXPECT_EQ(CurrentOperation(), G("连接"));
    kvs::capture::EndOperation();
    kvs::capture::EndOperation();  // one too many is ignored
    EXPECT_EQ(CurrentOperation(), "");
    std::string name = "a";
    while (name.size() < 80) name += G("移动");
    kvs::capture::BeginOperation(name.c_str());
    EXPECT_EQ(CurrentOperation().size(), 63u);  // "a" and 31 characters of two bytes
    kvs::capture::EndOperation();
    kvs::capture::BeginOperation(nullptr);
    EXPECT_EQ(CurrentOperation(), "");
    kvs::capture::EndOperation();
}

}  // namespace
