// Captures and the traffic observer end to end: the library's connections over loopback UDP
// and a pseudo terminal against the scripted peer, and USB against a simulated controller.
// Every capture is read back from its file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "captured.h"
#include "fake_controller.h"
#include "gbk.h"
#include "kvsh_user.h"
#include "kvsh_vocab.h"
#include "log_capture.h"
#include "msg.h"
#include "scripted_peer.h"
#include "traffic_hub.h"

namespace {

namespace fs = std::filesystem;
using kvs::capture::Direction;
using kvs_test::Bytes;
using kvs_test::Captured;
using kvs_test::ReadCapture;
using kvs_test::Reply;
using kvs_test::ScriptedPeer;
using kvs_test::TextReply;

std::string G(const char* utf8) { return kvs::Utf8ToGbk(std::string(utf8)); }

Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The inputs of a fuzz corpus file.
Bytes Corpus(const char* target, const char* name) {
    return ReadBytes(fs::path(KVS_CORPUS_DIR) / target / name);
}

Bytes Frame(const Bytes& msg) {
    Bytes f(msg.size() + kvs::kFrameHeadSize);
    kvs::EncodeFrame(msg.data(), msg.size(), 0, f.data());
    return f;
}

Bytes Unsolicited(uint8_t cmd, const std::string& a, const std::string& b) {
    Bytes m(12, 0);
    m[6] = cmd;
    kvs_test::PutText(m, a);
    kvs_test::PutText(m, b);
    m[0] = static_cast<uint8_t>(m.size());
    return m;
}

// Waits until pred holds (up to 5 s).
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class Temp {
  public:
    Temp() : dir_(fs::temp_directory_path() / ("kvs_capture_" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~Temp() { fs::remove_all(dir_); }
    std::string File(const char* name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

// Copies of the events an observer saw.
struct Observed {
    KVS_TRAFFIC_EVENT e;
    std::string operation, object, reason;
    Bytes request, reply;
};

class Observer {
  public:
    Observer() { EXPECT_TRUE(KVS_RegistTrafficObserver(&Observer::Call, this)); }
    ~Observer() { KVS_UnregistTrafficObserver(); }
    std::vector<Observed> Events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    // Waits for n events of a kind.
    std::vector<Observed> Wait(int kind, size_t n) {
        std::vector<Observed> of;
        Eventually([&] {
            of.clear();
            for (auto& o : Events())
                if (o.e.kind == kind) of.push_back(o);
            return of.size() >= n;
        });
        return of;
    }

  private:
    static void Call(const KVS_TRAFFIC_EVENT* e, void* user) {
        auto* self = static_cast<Observer*>(user);
        // From inside the callback these would wait for the callback's own thread; they are
        // refused instead.
        EXPECT_FALSE(KVS_RegistTrafficObserver(&Observer::Call, user));
        KVS_UnregistTrafficObserver();
        Observed o{*e, e->operation, e->object, e->reason, {}, {}};
        if (e->request_frame)
            o.request.assign(e->request_frame, e->request_frame + e->request_frame_length);
        if (e->reply_frame) o.reply.assign(e->reply_frame, e->reply_frame + e->reply_frame_length);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->events_.push_back(std::move(o));
    }
    std::mutex mu_;
    std::vector<Observed> events_;
};

class CaptureUdp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok()) << "cannot bind 127.0.0.1:30001";
        KVSGetKey("");
        h = mKVS_Initial_UDP(127, 0, 0, 1);
        ASSERT_NE(h, nullptr);
        mKVS_SetRequestWait(h, 2000);
    }
    void TearDown() override { mKVS_Clear(h); }
    std::vector<Captured> Stop() {
        mKVS_StopCapture(h);
        return ReadCapture(path);
    }

    kvs_test::LogCapture log;
    ScriptedPeer peer{ScriptedPeer::Kind::kUdp};
    KVS_HANDLE h = nullptr;
    Temp temp;
    std::string path = temp.File("udp.pcapng");
};

TEST_F(CaptureUdp, EveryFrameBothWaysWithRequestNumbersOperationsAndPieces) {
    const std::string big(1500, 'v');  // a request and a reply of two datagrams each
    peer.SetHandler([this, big](const Bytes& r) {
        if (r[6] == 7) return r.size() > 1000 ? Reply(7, 0) : Bytes{};  // none for no-wait
        // The long reply leaves in two datagrams, as the device sends it.
        Bytes f = Frame(TextReply(4, 0, big));
        peer.SendRaw(Bytes(f.begin(), f.begin() + 1200));
        peer.SendRaw(Bytes(f.begin() + 1200, f.end()));
        return Bytes{};
    });
    ASSERT_TRUE(mKVS_StartCapture(h, path.c_str()));
    KVS_BeginOperation(G("加载图表").c_str());
    ASSERT_NE(mKVS_GetAttrVal(h, G("组件管理器").c_str(), "x"), nullptr);
    KVS_EndOperation();
    ASSERT_TRUE(mKVS_SetAttributeVal(h, "c-1", "a", big.c_str(), true));
    ASSERT_TRUE(mKVS_SetAttributeVal(h, "c-1", "a", "1", false));
    ASSERT_TRUE(peer.WaitMessages(3));
    const std::vector<Captured> c = Stop();
    const Bytes wire1 = peer.Datagrams()[0];

    ASSERT_EQ(c.size(), 5u);
    struct Want {
        Direction dir;
        uint32_t request;
        int cmd;
        uint16_t datagrams;
        uint8_t flags;
        std::string comment;
    } want[] = {
        {Direction::kSent, 1, 4, 1, 0, "加载图表"},
        {Direction::kReceived, 1, 0x84, 2, 0, "加载图表"},
        {Direction::kSent, 2, 7, 2, 0, ""},
        {Direction::kReceived, 2, 0x87, 1, 0, ""},
        {Direction::kSent, 3, 7, 1, kvs::capture::kFlagNoWait, ""},
    };
    for (size_t i = 0; i < c.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c[i].h.way, KVS_WAY_UDP);
        EXPECT_EQ(c[i].h.state, KVS_FRAME_OK);
        EXPECT_EQ(c[i].h.direction, want[i].dir);
        EXPECT_EQ(c[i].h.request, want[i].request);
        EXPECT_EQ(c[i].Cmd(), want[i].cmd);
        EXPECT_EQ(c[i].h.datagrams, want[i].datagrams);
        EXPECT_EQ(c[i].h.flags, want[i].flags);
        EXPECT_EQ(c[i].Comment(), want[i].comment);
        if (i) {
            EXPECT_GE(c[i].time_us, c[i - 1].time_us);
        }
    }
    // The sent frame is the datagram on the wire, byte for byte.
    EXPECT_EQ(c[0].frame, wire1);
    EXPECT_EQ(c[2].frame.size(), 6 + 12 + 4 + 2 + big.size() + 1);
    EXPECT_EQ(c[0].h.connection, c[1].h.connection);
}

TEST_F(CaptureUdp, ARequestSentAgainKeepsItsNumberAndTheLateCopyIsMarkedStray) {
    // The first reply comes after the library has asked again; the peer then answers the
    // repeated request too, so one reply is a copy the library drops.
    std::atomic<int> seen{0};
    peer.SetHandler([&](const Bytes&) {
        if (seen++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return TextReply(4, 0, "1");
    });
    Observer observer;
    ASSERT_TRUE(mKVS_StartCapture(h, path.c_str()));
    ASSERT_NE(mKVS_GetAttrVal(h, "c-1", "x"), nullptr);
    ASSERT_TRUE(peer.WaitMessages(2));
    // Every copy has arrived once the link counts one per repeated send.
    KVS_LINK_STATS st{};
    st.size = sizeof st;
    ASSERT_TRUE(Eventually([&] {
        return mKVS_GetLinkStats(h, &st) && st.strays >= 1 && st.strays >= st.retransmissions;
    }));
    const std::vector<Captured> c = Stop();
    const std::vector<Observed> pairs = observer.Wait(KVS_TRAFFIC_PAIR, 1);

    std::vector<const Captured*> sent, received;
    for (const Captured& f : c) (f.h.direction == Direction::kSent ? sent : received).push_back(&f);
    ASSERT_GE(sent.size(), 2u);
    for (const Captured* f : sent) {
        EXPECT_EQ(f->h.request, 1u);
        EXPECT_EQ(f->h.state, KVS_FRAME_OK);
    }
    // One answer per send: the first is the reply, the others are copies, dropped quietly
    // while the request held its code, or reported once it had ended.
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_EQ(received[0]->h.state, KVS_FRAME_OK);
    EXPECT_EQ(received[0]->h.request, 1u);
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_TRUE(received[i]->h.state == KVS_FRAME_STRAY ||
                    received[i]->h.state == KVS_FRAME_UNMATCHED)
            << int(received[i]->h.state);
        EXPECT_EQ(received[i]->Cmd(), 0x84);
    }

    // The observer sees one pair, timed from the first send, with the reply it took.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].e.request, 1u);
    EXPECT_EQ(pairs[0].e.time_us, sent[0]->time_us);
    EXPECT_GE(pairs[0].e.round_trip_us, 250000);
    EXPECT_EQ(pairs[0].reply, received[0]->frame);
}

TEST_F(CaptureUdp, RejectedFramesAreMarkedWithTheReasonTheLibraryLogged) {
    ASSERT_TRUE(mKVS_StartCapture(h, path.c_str()));
    Bytes badSum = Frame(Unsolicited(20, "a", "b"));
    badSum[4] ^= 0x5A;
    peer.SendRaw(badSum);
    peer.SendRaw({0x12, 0x34, 0xAA, 0x55});  // no lead
    // The engine corpus: a reply of the wrong command while command 4 waits, then the right
    // one; and a reply whose length runs past its end.
    const Bytes routing = Corpus("engine_routing_fuzz", "wrong_code_then_right");
    const Bytes wrong(routing.begin() + 3, routing.begin() + 3 + routing[1]);
    // The handlers run on the peer's thread and hold copies: what orders them before the end of
    // the test is a socket, which ThreadSanitizer does not see.
    peer.SetHandler([this, wrong](const Bytes& r) {
        if (r[6] != 4) return Bytes{};
        peer.SendMessage(wrong);
        return TextReply(4, 0, "v");
    });
    ASSERT_NE(mKVS_GetAttrVal(h, "c-1", "a"), nullptr);
    const Bytes pastEnd = Corpus("engine_routing_fuzz", "length_past_end");
    const Bytes malformed(pastEnd.begin() + 3, pastEnd.end());
    peer.SetHandler([malformed](const Bytes&) { return malformed; });
    EXPECT_EQ(mKVS_GetAttrVal(h, "c-1", "a"), nullptr);
    // An unsolicited message split over two datagrams is whole in the capture.
    const Bytes event = Frame(Unsolicited(20, G("计数器-1.计数值"), "7"));
    peer.SendRaw(Bytes(event.begin(), event.begin() + 9));
    peer.SendRaw(Bytes(event.begin() + 9, event.end()));
    ASSERT_TRUE(Eventually([&] { return log.Lines().size() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Captured> c = Stop();

    std::vector<const Captured*> received;
    for (const Captured& p : c)
        if (p.h.direction == Direction::kReceived) received.push_back(&p);
    ASSERT_EQ(received.size(), 6u);
    const auto state = [&](size_t i) { return received[i]->h.state; };
    EXPECT_EQ(state(0), KVS_FRAME_BAD_CHECKSUM);
    EXPECT_EQ(received[0]->frame, badSum);
    EXPECT_EQ(state(1), KVS_FRAME_BAD_LEAD);
    EXPECT_EQ(received[1]->frame, (Bytes{0x12, 0x34, 0xAA, 0x55}));
    EXPECT_EQ(state(2), KVS_FRAME_UNMATCHED);
    EXPECT_EQ(received[2]->h.request, 0u);
    EXPECT_EQ(state(3), KVS_FRAME_OK);
    EXPECT_EQ(received[3]->h.request, 1u);
    EXPECT_EQ(state(4), KVS_FRAME_MALFORMED);
    EXPECT_EQ(received[4]->h.request, 2u);
    EXPECT_EQ(state(5), KVS_FRAME_OK);  // unsolicited
    EXPECT_EQ(received[5]->h.request, 0u);
    EXPECT_EQ(received[5]->h.datagrams, 2);
    EXPECT_EQ(received[5]->frame, event);
    // Each rejection's comment is the library's own log line about it.
    for (size_t i : {0, 1, 2, 4}) {
        ASSERT_EQ(received[i]->comments.size(), 1u) << i;
        EXPECT_TRUE(log.Has(KVS_LEVEL_ERROR, received[i]->comments[0])) << received[i]->comments[0];
    }
}

TEST(CaptureSerial, CorpusFramesWithBadLeadAndChecksumAreMarked) {
    kvs_test::LogCapture log;
    ScriptedPeer peer(ScriptedPeer::Kind::kSerial,
                      [](const Bytes&) { return TextReply(4, 0, "v"); });
    ASSERT_TRUE(peer.ok());
    Temp temp;
    const std::string path = temp.File("serial.pcapng");
    std::string init = peer.SlavePath();
    KVS_HANDLE h = mKVS_Initial_UART(init.data());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mKVS_StartCapture(h, path.c_str()));
    ASSERT_NE(mKVS_GetAttrVal(h, "c-1", "a"), nullptr);
    for (const char* name : {"bad_lead", "bad_sum"}) {
        const Bytes input = Corpus("serial_reassembly_fuzz", name);
        peer.SendRaw(Bytes(input.begin() + 1, input.end()));  // byte 0 picks the fuzzer's reads
        ASSERT_TRUE(Eventually([&] { return log.Has(KVS_LEVEL_ERROR, "错误帧"); }));
        log.Clear();
    }
    mKVS_StopCapture(h);
    mKVS_Clear(h);
    const std::vector<Captured> c = ReadCapture(path);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].h.way, KVS_WAY_SERIAL);
    EXPECT_EQ(c[1].h.state, KVS_FRAME_OK);
    EXPECT_EQ(c[1].h.request, 1u);
    EXPECT_EQ(c[2].h.state, KVS_FRAME_BAD_LEAD);
    EXPECT_EQ(c[3].h.state, KVS_FRAME_BAD_CHECKSUM);
    const Bytes badSum = Corpus("serial_reassembly_fuzz", "bad_sum");
    EXPECT_EQ(c[3].frame, Bytes(badSum.begin() + 1, badSum.end()));
    EXPECT_NE(c[3].Comment().find(init), std::string::npos);  // names the port, as the log does
}

TEST(CaptureUsb, FramesBothWaysAndTheCorpusFrameWithTooManyWords) {
    kvs::usbtest::TempDir dir;
    kvs::usbtest::FakeController controller(dir.File("c0"));
    kvs::usbtest::SimBus bus({controller.path()});
    Temp temp;
    const std::string path = temp.File("usb.pcapng");
    KVS_HANDLE h = mKVS_Initial_USB(0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mKVS_StartCapture(h, path.c_str()));
    ASSERT_NE(mKVS_UploadConfig(h), nullptr);  // the fake controller answers "ok" at offset 12
    const Bytes bad = Corpus("usb_frame_fuzz", "too_many_words");
    for (int s : controller.port().Sessions()) controller.port().In(s, bad.data(), bad.size());
    controller.Unsolicited(20, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mKVS_StopCapture(h);
    mKVS_Clear(h);
    const std::vector<Captured> c = ReadCapture(path);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].h.way, KVS_WAY_USB);
    EXPECT_EQ(c[0].frame, controller.LastOut());
    EXPECT_EQ(c[0].Cmd(), 14);
    EXPECT_EQ(c[1].Cmd(), 0x8E);
    EXPECT_EQ(c[1].h.request, 1u);
    // The two queued reads may complete in either order.
    const bool badFirst = c[2].h.state == KVS_FRAME_BAD_USB;
    const Captured& rejected = c[badFirst ? 2 : 3];
    const Captured& event = c[badFirst ? 3 : 2];
    EXPECT_EQ(rejected.h.state, KVS_FRAME_BAD_USB);
    EXPECT_EQ(rejected.frame, bad);
    EXPECT_EQ(event.h.state, KVS_FRAME_OK);
    EXPECT_EQ(event.Cmd(), 20);
}

TEST_F(CaptureUdp, AFileThatCannotBeOpenedIsReportedAndRequestsGoOn) {
    peer.SetHandler([](const Bytes&) { return TextReply(4, 0, "v"); });
    EXPECT_FALSE(mKVS_StartCapture(h, temp.File("no/such/dir/x.pcapng").c_str()));
    EXPECT_TRUE(log.Has(KVS_LEVEL_ERROR, "无法打开抓包文件"));
    EXPECT_NE(mKVS_GetAttrVal(h, "c-1", "a"), nullptr);
    EXPECT_FALSE(mKVS_StartCapture(nullptr, path.c_str()));
}

// A disk that fills up while the capture runs: one message, and requests go on. The file size
// limit stands in for the full disk, in a process of its own.
TEST(CaptureFailure, AFullDiskStopsTheCaptureWithOneMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit status: the number of messages, plus 10 when what was written before
    // the disk filled up is a capture that reads to its end.
    auto child = [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        Temp temp;
        const std::string path = temp.File("full.pcapng");
        kvs_test::LogCapture log;
        ScriptedPeer peer(ScriptedPeer::Kind::kSerial,
                          [](const Bytes&) { return TextReply(4, 0, std::string(300, 'v')); });
        std::string init = peer.SlavePath();
        KVS_HANDLE h = mKVS_Initial_UART(init.data());
        if (!h || !mKVS_StartCapture(h, path.c_str())) std::exit(100);
        for (int i = 0; i < 60; ++i) {
            if (!mKVS_GetAttrVal(h, "c-1", "a")) std::exit(101);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        mKVS_StopCapture(h);
        if (!mKVS_GetAttrVal(h, "c-1", "a")) std::exit(102);
        mKVS_Clear(h);
        int messages = 0;
        for (auto& [level, text] : log.Lines())
            messages += text.find("抓包文件写入失败") != std::string::npos;
        const Bytes file = ReadBytes(path);
        kvs::pcapng::Reader reader(file.data(), file.size());
        kvs::pcapng::Packet packet;
        int packets = 0;
        while (reader.Next(&packet)) ++packets;
        std::exit(messages + (packets > 10 && reader.Error().empty() ? 10 : 0));
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(11), "");
}

TEST_F(CaptureUdp, AFileThatCannotBeWrittenAtAllIsReportedOnce) {
    peer.SetHandler([](const Bytes&) { return TextReply(4, 0, "v"); });
    EXPECT_FALSE(mKVS_StartCapture(h, "/dev/full"));
    int messages = 0;
    for (auto& [level, text] : log.Lines())
        messages += text.find("抓包文件写入失败") != std::string::npos;
    EXPECT_EQ(messages, 1);
    EXPECT_NE(mKVS_GetAttrVal(h, "c-1", "a"), nullptr);
}

// The environment's capture starts with the first connection of a process, so it is tried in
// a process of its own: an unopenable file is reported once, however many connections follow.
TEST(CaptureEnvironment, AnUnopenableFileIsReportedOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("KVSH_CAPTURE", "/nonexistent-dir/capture.pcapng", 1);
            kvs_test::LogCapture log;
            ScriptedPeer peer(ScriptedPeer::Kind::kSerial);
            for (int i = 0; i < 3; ++i) {
                std::string init = peer.SlavePath();
                mKVS_Clear(mKVS_Initial_UART(init.data()));
            }
            int reports = 0;
            for (auto& [level, text] : log.Lines())
                reports += text.find("无法打开抓包文件") != std::string::npos;
            std::exit(reports);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(CaptureUdp, ObserverSeesPairsUnsolicitedAndRejectedFramesWithTheirOperation) {
    Observer observer;
    peer.SetHandler([](const Bytes& r) {
        if (r[6] == 4) return TextReply(4, 0, "v");
        if (r[6] == 11) return Reply(11, 1);  // refused
        return Bytes{};                       // 7 and 30: no answer
    });
    KVS_BeginOperation(G("移动 计数器-1").c_str());
    ASSERT_NE(mKVS_GetAttrVal(h, G("计数器-1").c_str(), G("区域位置").c_str()), nullptr);
    KVS_EndOperation();
    EXPECT_FALSE(mKVS_DelComponent(h, "c-1"));
    mKVS_SetRequestWait(h, 100);
    EXPECT_FALSE(mKVS_SetAttributeVal(h, "c-1", "a", "1", true));
    // The next request of the code waits until the unanswered one's reply can no longer come.
    mKVS_SetRequestWait(h, 2000);
    EXPECT_TRUE(mKVS_SetAttributeVal(h, "c-1", "a", "1", false));
    peer.SendMessage(Unsolicited(20, "a", "b"));
    Bytes bad = Frame(Unsolicited(20, "a", "b"));
    bad[4] ^= 1;
    peer.SendRaw(bad);

    const auto pairs = observer.Wait(KVS_TRAFFIC_PAIR, 4);
    ASSERT_EQ(pairs.size(), 4u);
    const Observed& get = pairs[0];
    EXPECT_EQ(get.e.cmd, 4);
    EXPECT_EQ(get.e.request, 1u);
    EXPECT_EQ(get.e.result, KVS_RESULT_DONE);
    EXPECT_EQ(get.e.status, 0);
    EXPECT_EQ(get.e.way, KVS_WAY_UDP);
    EXPECT_EQ(get.operation, G("移动 计数器-1"));
    EXPECT_EQ(get.object, G("计数器-1.区域位置"));
    EXPECT_GT(get.e.round_trip_us, 0);
    EXPECT_EQ(get.request, peer.Datagrams()[0]);
    EXPECT_EQ(get.e.request_length, static_cast<int>(get.request.size()) - 6);
    EXPECT_EQ(get.e.reply_length, 12 + 8 + 2);
    EXPECT_EQ(pairs[1].e.result, KVS_RESULT_REFUSED);
    EXPECT_EQ(pairs[1].e.status, 1);
    EXPECT_EQ(pairs[1].operation, "");
    EXPECT_EQ(pairs[2].e.result, KVS_RESULT_NO_ANSWER);
    EXPECT_EQ(pairs[2].e.status, -1);
    EXPECT_TRUE(pairs[2].reply.empty());
    EXPECT_GE(pairs[2].e.round_trip_us, 100000);
    EXPECT_EQ(pairs[3].e.result, KVS_RESULT_DONE);  // sent without waiting
    EXPECT_EQ(pairs[3].e.status, -1);

    const auto unsolicited = observer.Wait(KVS_TRAFFIC_UNSOLICITED, 1);
    ASSERT_EQ(unsolicited.size(), 1u);
    EXPECT_EQ(unsolicited[0].e.cmd, 20);
    const auto rejected = observer.Wait(KVS_TRAFFIC_REJECTED, 1);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].e.state, KVS_FRAME_BAD_CHECKSUM);
    EXPECT_EQ(rejected[0].reply, bad);
    EXPECT_TRUE(log.Has(KVS_LEVEL_ERROR, kvs::GbkToUtf8(rejected[0].reason)));

    // What the observer kept is saved as a capture with the same frames.
    std::vector<KVS_TRAFFIC_EVENT> events;
    for (const Observed& o : observer.Events()) events.push_back(o.e);
    const std::vector<Observed> all = observer.Events();
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].operation = all[i].operation.c_str();
        events[i].reason = all[i].reason.c_str();
        events[i].request_frame = all[i].request.empty() ? nullptr : all[i].request.data();
        events[i].reply_frame = all[i].reply.empty() ? nullptr : all[i].reply.data();
    }
    ASSERT_TRUE(
        KVS_SaveTrafficCapture(path.c_str(), events.data(), static_cast<int>(events.size())));
    const std::vector<Captured> saved = ReadCapture(path);
    ASSERT_EQ(saved.size(), 4u + 2u + 1u + 1u);  // four requests, two replies, two received
    EXPECT_EQ(saved[0].frame, get.request);
    EXPECT_EQ(saved[0].Comment(), "移动 计数器-1");
    EXPECT_EQ(saved[1].frame, get.reply);
    EXPECT_EQ(saved[1].h.request, 1u);
    EXPECT_FALSE(fs::exists(path + ".part"));
    EXPECT_FALSE(KVS_SaveTrafficCapture(temp.File("no/dir/x").c_str(), events.data(), 1));
}

// Requests from many threads at once: every one is a pair for the observer and two frames in
// the capture, paired by the request numbers the engine gave them.
TEST_F(CaptureUdp, ConcurrentRequestsAreEachObservedAndCapturedOnce) {
    peer.SetHandler([](const Bytes& r) { return TextReply(r[6], 0, "v"); });
    Observer observer;
    ASSERT_TRUE(mKVS_StartCapture(h, path.c_str()));
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            KVS_BeginOperation(("t" + std::to_string(t)).c_str());
            for (int i = 0; i < kEach; ++i) {
                // Commands 4, 5 and 6 answer alike; mixing them keeps requests in flight.
                const char* v = t % 3 == 0   ? mKVS_GetAttrVal(h, "c-1", "a")
                                : t % 3 == 1 ? mKVS_GetAttrRealVal(h, "c-1", "a")
                                             : mKVS_GetAttributeLink(h, "c-1", "a");
                answered += v != nullptr;
            }
            KVS_EndOperation();
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(answered.load(), kThreads * kEach);
    const auto pairs = observer.Wait(KVS_TRAFFIC_PAIR, kThreads * kEach);
    ASSERT_EQ(pairs.size(), static_cast<size_t>(kThreads * kEach));
    std::set<unsigned> numbers;
    for (const Observed& p : pairs) {
        EXPECT_EQ(p.e.result, KVS_RESULT_DONE);
        EXPECT_EQ(p.e.status, 0);
        EXPECT_FALSE(p.request.empty());
        EXPECT_FALSE(p.reply.empty());
        EXPECT_EQ(p.reply[6 + 6] & 0x7F, p.e.cmd);  // the reply frame is the request's own kind
        EXPECT_EQ(p.operation.substr(0, 1), "t");
        numbers.insert(p.e.request);
    }
    EXPECT_EQ(numbers.size(), pairs.size());
    // On a loaded machine a late reply makes the library ask again: every send carries the
    // request's number, and the answers beyond the first are marked as dropped copies.
    std::map<uint32_t, int> sent, replies;
    for (const Captured& c : Stop()) {
        if (c.h.direction == Direction::kSent) {
            EXPECT_EQ(c.h.state, KVS_FRAME_OK);
            ++sent[c.h.request];
        } else if (c.h.state == KVS_FRAME_OK) {
            ++replies[c.h.request];
        } else {
            EXPECT_TRUE(c.h.state == KVS_FRAME_STRAY || c.h.state == KVS_FRAME_UNMATCHED)
                << int(c.h.state);
        }
    }
    EXPECT_EQ(sent.size(), static_cast<size_t>(kThreads * kEach));
    for (unsigned request : numbers) {
        EXPECT_GE(sent[request], 1) << "request " << request;
        // Once the link has delivered copies, a reply equal to the one before is held aside
        // as a possible copy and gives way to the next; both show under the request's number.
        EXPECT_GE(replies[request], 1) << "request " << request;
        EXPECT_LE(replies[request], sent[request] + 1) << "request " << request;
    }
}

// A caller whose wait ran out just as its reply arrived may end before the reply is queued: the
// observer waits for the reply instead of reporting the pair without it.
TEST(CaptureObserver, AReplyQueuedAfterItsRequestEndedStillJoinsThePair) {
    auto& hub = kvs::capture::CTrafficHub::Get();
    const uint8_t request[] = {0xAA, 0x55, 12, 0, 4, 0, 12, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    const uint8_t reply[] = {0xAA, 0x55, 12, 0, 0x85, 0, 12, 0, 0, 0, 0, 0, 0x84, 0, 0, 0, 0, 0};
    auto event = [](kvs::capture::RecordKind kind, uint8_t direction, uint32_t n,
                    const uint8_t* data, size_t size, int64_t time) {
        kvs::capture::TrafficEvent e;
        e.head.kind = kind;
        e.head.way = KVS_WAY_UDP;
        e.head.direction = direction;
        e.head.connection = 900;
        e.head.request = n;
        e.head.cmd = 4;
        e.head.outcome = KVS_RESULT_DONE;
        e.head.time_us = time;
        e.head.data_length = static_cast<uint32_t>(size);
        e.data = data;
        return e;
    };
    using kvs::capture::RecordKind;
    Observer observer;
    // Request 1: sent, ended, then its reply. Request 2: sent and ended, its reply never comes.
    hub.Publish(event(RecordKind::kFrame, 0, 1, request, sizeof request, 1000));
    hub.Publish(event(RecordKind::kEnd, 0, 1, nullptr, 0, 2000));
    hub.Publish(event(RecordKind::kFrame, 1, 1, reply, sizeof reply, 1900));
    hub.Publish(event(RecordKind::kFrame, 0, 2, request, sizeof request, 3000));
    hub.Publish(event(RecordKind::kEnd, 0, 2, nullptr, 0, 4000));
    const auto first = observer.Wait(KVS_TRAFFIC_PAIR, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].e.request, 1u);
    EXPECT_EQ(first[0].e.status, 0);
    EXPECT_EQ(first[0].reply, Bytes(reply, reply + sizeof reply));
    // Ending the observation reports what still waits, without its reply.
    KVS_UnregistTrafficObserver();
    const auto all = observer.Wait(KVS_TRAFFIC_PAIR, 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].e.request, 2u);
    EXPECT_EQ(all[1].e.status, -1);
    EXPECT_TRUE(all[1].reply.empty());
}

// A sink whose queue is too small for what arrives: the losses are written, never silent.
TEST(CaptureQueue, FramesThatFindTheQueueFullAreCountedInTheFile) {
    Temp temp;
    const std::string path = temp.File("small.pcapng");
    auto file = kvs::capture::CCaptureFile::Open(path, 2048);
    ASSERT_NE(file, nullptr);
    auto& hub = kvs::capture::CTrafficHub::Get();
    hub.Add(file.get(), 0);
    kvs::capture::TrafficEvent event;
    event.head.way = KVS_WAY_UDP;
    event.head.connection = 7;
    const Bytes frame(300, 0xAA);
    event.head.data_length = static_cast<uint32_t>(frame.size());
    event.data = frame.data();
    constexpr uint32_t kFrames = 2000;
    for (uint32_t i = 1; i <= kFrames; ++i) {
        event.head.request = i;
        hub.Publish(event);
    }
    hub.Remove(file.get());
    file.reset();
    uint32_t written = 0, lost = 0, lostPackets = 0;
    for (const Captured& c : ReadCapture(path)) {
        if (c.h.state == KVS_FRAME_LOST) {
            ASSERT_EQ(c.frame.size(), 4u);
            lost += c.frame[0] | (c.frame[1] << 8) | (c.frame[2] << 16) | (c.frame[3] << 24);
            ++lostPackets;
        } else {
            ++written;
        }
    }
    EXPECT_GT(lostPackets, 0u);
    EXPECT_EQ(written + lost, kFrames);
}

}  // namespace
