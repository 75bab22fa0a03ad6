// A long randomized run over UDP against the simulated controller while it loses replies,
// duplicates them and holds them back: several threads make a mix of reads and writes of
// many command codes, and every answer is checked against what the controller holds for that
// request. Replies carry only their command code, so an answer that belongs to another
// request (another thread's, or a late copy of an earlier one) shows as a wrong value.
//
// The threads share one UDP connection and call its engine directly, copying each reply before
// they release its slot: through the exported functions a reply pointer stays valid only for
// 16 further requests, which other threads may start before a preempted caller reads it.
//
// KVS_LOSSY_REQUESTS sets the number of requests (default 100000, the long run; the test suite
// sets 25000, 10000 under ThreadSanitizer), KVS_LOSSY_FAULTS the controller's faults. Runs in a
// private network namespace (fixed ports 30000/30001).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"
#include "gbk.h"
#include "kvsh_records.h"
#include "kvsh_user.h"
#include "msg.h"
#include "udp.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string G(const std::string& utf8) { return kvs::Utf8ToGbk(utf8); }
std::string U(const char* gbk) { return kvs::GbkToUtf8(gbk); }

// The NUL-terminated text at offset of a reply with status 0, as UTF-8.
std::optional<std::string> ReplyText(const std::optional<Bytes>& r, size_t offset) {
    if (!r || (*r)[8] != 0 || r->size() <= offset) return std::nullopt;
    auto nul = std::find(r->begin() + static_cast<long>(offset), r->end(), 0);
    if (nul == r->end()) return std::nullopt;
    return U(std::string(r->begin() + static_cast<long>(offset), nul).c_str());
}

bool StatusOk(const std::optional<Bytes>& r) { return r && (*r)[8] == 0; }

const T_MSG_HEAD* Head(const Bytes& r) { return reinterpret_cast<const T_MSG_HEAD*>(r.data()); }

const std::string kComment = "用户注释";
const std::string kNumber = "数值";

std::string RecordText(const KVS_RECORD& r, unsigned i) {
    const char* t = KVS_RecordText(&r, i);
    return t ? U(t) : std::string("<none>");
}

// What one thread owns on the controller: a constant whose comment and number it writes, and a
// gate whose input it links.
struct Owned {
    std::string constant, gate, input;
    std::vector<std::string> slots;  // the gate's slot names, in the controller's order
};

class LossyLink : public ::testing::Test {
  protected:
    void SetUp() override {
        devsim::Options options;
        options.random_seed = 29;
        device = devsim::Device::CreateEmpty(options);
        for (int i = 0; i < 4; ++i) sources.push_back(device->AddComponent("开关") + ":输出");
        for (int t = 0; t < kThreads; ++t) {
            Owned o;
            o.constant = device->AddComponent("数值常量");
            const bool notGate = t % 2 == 0;
            o.gate = device->AddComponent(notGate ? "非门" : "与门");
            o.input = notGate ? "输入" : "输入2";
            o.slots = notGate ? std::vector<std::string>{"输入", "输出"}
                              : std::vector<std::string>{"输入1", "输入2", "输出"};
            ASSERT_FALSE(o.constant.empty() || o.gate.empty());
            owned.push_back(o);
        }
        std::string error;
        ASSERT_TRUE(device->StartUdp("127.0.0.1", 30001, &error)) << error;
        devsim::Faults faults;
        const char* faultText = std::getenv("KVS_LOSSY_FAULTS");
        ASSERT_TRUE(devsim::Faults::Parse(
            faultText ? faultText : "drop=0.03,dup=0.03,spike=0.002,spikedelay=40", &faults));
        device->SetFaults(faults);
        KVSGetKey(device->Key().c_str());
        conn.SetSettleMs(0);
        ASSERT_TRUE(conn.Open(127, 0, 0, 1));
    }
    void TearDown() override {
        conn.Disconnect();
        device.reset();
    }

    // One request; a copy of its reply, taken while its slot is still reserved.
    std::optional<Bytes> Ask(uint8_t cmd, std::initializer_list<std::string> texts,
                             int32_t count = -1) {
        uint8_t buf[1024];
        kvs::MsgBuilder m(buf, sizeof buf, cmd, cmd == kvs::kCmdTree ? 0 : 1);
        if (count >= 0) m.SetParamI32(count);
        for (const std::string& t : texts) m.Text(t.c_str());
        const T_MSG_HEAD* r = conn.RequestHeld(m.head(), true, conn.WaitMs());
        if (!r) return std::nullopt;
        const auto* p = reinterpret_cast<const uint8_t*>(r);
        Bytes copy(p, p + r->length);
        conn.ReleaseReply(r);
        return copy;
    }

    std::string Truth(const std::string& component, const std::string& attribute) {
        std::string v;
        return device->GetValue(component, attribute, &v) ? v : "<missing>";
    }

    // One request of a kind drawn at random; returns what was wrong with its answer ("" when
    // it was right).
    std::string OneRequest(int t, int i, std::mt19937& rng);

    static constexpr int kThreads = 8;
    std::unique_ptr<devsim::Device> device;
    CHWComm_Udp conn;
    std::vector<std::string> sources;
    std::vector<Owned> owned;
};

std::string LossyLink::OneRequest(int t, int i, std::mt19937& rng) {
    const Owned& o = owned[static_cast<size_t>(t)];
    const std::string c = G(o.constant), comment = G(kComment), number = G(kNumber);
    const std::string gate = G(o.gate), input = G(o.input);
    const std::string stamp = std::to_string(t) + ":" + std::to_string(i);
    switch (rng() % 11) {
        case 0: {  // command 7
            if (!StatusOk(Ask(kvs::kCmdSetVal, {c, comment, stamp}))) return "write failed";
            return Truth(o.constant, kComment) == stamp ? "" : "write not held";
        }
        case 1:    // command 4
        case 2: {  // command 5
            const auto v =
                ReplyText(Ask((i & 1) ? kvs::kCmdGetVal : kvs::kCmdGetRealVal, {c, comment}), 20);
            if (!v) return "read failed";
            const std::string want = Truth(o.constant, kComment);
            return *v == want ? "" : "read '" + *v + "' for '" + want + "'";
        }
        case 3: {  // command 3: the record names the attribute and holds its value
            const auto r = Ask(kvs::kCmdAttrInfo, {c, comment});
            if (!r) return "attribute record failed";
            KVS_RECORD_ITER it;
            KVS_RECORD rec;
            KVS_RecordsBegin(&it, Head(*r));
            if (!KVS_RecordsNext(&it, &rec)) return "no attribute record";
            const std::string want = Truth(o.constant, kComment);
            if (RecordText(rec, 0) != kComment || RecordText(rec, 1) != want)
                return "attribute record " + RecordText(rec, 0) + "=" + RecordText(rec, 1);
            return "";
        }
        case 4: {  // command 2: the component's name first, then its attributes
            const auto r = Ask(kvs::kCmdAttrInfoAll, {c});
            if (!r) return "attribute records failed";
            KVS_RECORD_ITER it;
            KVS_RECORD rec;
            KVS_RecordsBegin(&it, Head(*r));
            if (!KVS_RecordsNext(&it, &rec) || RecordText(rec, 0) != o.constant)
                return "attribute records of another component";
            const std::string want = Truth(o.constant, kComment);
            while (KVS_RecordsNext(&it, &rec))
                if (RecordText(rec, 0) == kComment)
                    return RecordText(rec, 1) == want ? "" : "records show " + RecordText(rec, 1);
            return "no comment record";
        }
        case 5: {  // command 18
            const std::string names = c + "." + comment + ";" + c + "." + number + ";";
            const auto v = ReplyText(Ask(kvs::kCmdGetBatch, {names}, 2), 12);
            if (!v) return "batch read failed";
            const std::string want =
                Truth(o.constant, kComment) + ";" + Truth(o.constant, kNumber) + ";";
            return *v == want ? "" : "batch read '" + *v + "' for '" + want + "'";
        }
        case 6: {  // command 19
            const std::string names = c + "." + comment + ";" + c + "." + number + ";";
            const std::string values = stamp + ";" + std::to_string(i) + ";";
            if (!StatusOk(Ask(kvs::kCmdSetBatch, {names, values}, 2))) return "batch write failed";
            return Truth(o.constant, kComment) == stamp ? "" : "batch write not held";
        }
        case 7: {  // command 8
            const std::string& source = sources[rng() % sources.size()];
            if (!StatusOk(Ask(kvs::kCmdSetLink, {gate, input, G(source)}))) return "link failed";
            return device->GetLink(o.gate, o.input) == source ? "" : "link not held";
        }
        case 8: {  // command 6
            const auto v = ReplyText(Ask(kvs::kCmdGetLink, {gate, input}), 20);
            if (!v) return "link read failed";
            const std::string want = device->GetLink(o.gate, o.input);
            return *v == want ? "" : "link '" + *v + "' for '" + want + "'";
        }
        case 9: {  // command 12: the gate's own slots
            const auto r = Ask(kvs::kCmdSlotInfo, {gate});
            if (!r) return "slots failed";
            KVS_RECORD_ITER it;
            KVS_RECORD rec;
            KVS_RecordsBegin(&it, Head(*r));
            std::vector<std::string> slots;
            while (KVS_RecordsNext(&it, &rec))
                if (rec.kind == KVS_KIND_ATTRIBUTE) slots.push_back(RecordText(rec, 0));
            return slots == o.slots ? "" : "slots of another gate";
        }
        default: {  // command 1: the tree lists the thread's constant
            const auto r = Ask(kvs::kCmdTree, {});
            if (!r) return "tree failed";
            KVS_RECORD_ITER it;
            KVS_RECORD rec;
            KVS_RecordsBegin(&it, Head(*r));
            while (KVS_RecordsNext(&it, &rec))
                if (rec.kind == KVS_KIND_INSTANCE && RecordText(rec, 0) == o.constant) return "";
            return "tree without " + o.constant;
        }
    }
}

TEST_F(LossyLink, EveryAnswerIsTheControllersOwnForItsRequest) {
    const char* env = std::getenv("KVS_LOSSY_REQUESTS");
    const int total = env ? std::atoi(env) : 100000;
    std::atomic<int> next{0}, wrong{0};
    std::mutex firstMu;
    std::string first;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(1000 + t));
            for (int i; (i = next.fetch_add(1)) < total;) {
                const std::string fault = OneRequest(t, i, rng);
                if (fault.empty()) continue;
                if (wrong.fetch_add(1) == 0) {
                    std::lock_guard<std::mutex> lock(firstMu);
                    first = "thread " + std::to_string(t) + ", request " + std::to_string(i) +
                            ": " + fault;
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const CKVSH_BaseComm::LinkStats stats = conn.Stats();
    std::printf(
        "%d requests in %.1f s: %llu sent again, %llu replies dropped as strays, %llu without "
        "answer; round trip %.2f ms, retransmission after %.1f ms\n",
        total, seconds, static_cast<unsigned long long>(stats.retransmissions),
        static_cast<unsigned long long>(stats.strays),
        static_cast<unsigned long long>(stats.noAnswer), stats.srttUs / 1000.0,
        stats.rtoUs / 1000.0);
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_GE(stats.requests, static_cast<uint64_t>(total));
    EXPECT_EQ(stats.noAnswer, 0u);
    // The faults did strike: replies were lost (sent again) and copies came (dropped).
    EXPECT_GT(stats.retransmissions, static_cast<uint64_t>(total) / 100);
    EXPECT_GT(stats.strays, static_cast<uint64_t>(total) / 100);
}

}  // namespace
