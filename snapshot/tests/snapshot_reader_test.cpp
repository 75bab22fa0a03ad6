// Reading a device through the source interface: which records become which facts, what counts
// as volatile, values completed in one batch, and the stop at the first failed request.
#include "snapshot/snapshot_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "kvsh_vocab.h"
#include "snapshot/snapshot_text.h"

namespace kvs::snap {
namespace {

// A device as records; every request is counted, and one may be made to fail.
class FakeSource : public ISnapshotSource {
  public:
    // The device's content: tree, records and values read back by the overrides, each map
    // defaulting to empty for unknown keys.
    std::vector<TreeType> tree;
    std::map<std::string, std::vector<AttributeInfo>> attributes, slots;
    std::map<std::string, std::string> links;   // "comp:slot" -> source
    std::map<std::string, std::string> values;  // "comp.attr" -> value
    std::string failOn;                         // "attrs 与门-1", "link 与门-1:输入1", ...
    ReadStatus failure = ReadStatus::kNoAnswer;
    std::vector<std::string> requests;
    bool batch = false;

    // Logs each request and fails only the one whose text equals failOn. The overrides fill their
    // output before calling this, so even a failed request returns data; ReadSnapshot must stop
    // anyway.
    ReadStatus Answer(const std::string& what) {
        requests.push_back(what);
        return what == failOn ? failure : ReadStatus::kDone;
    }
    ReadStatus ReadTree(std::vector<TreeType>* types) override {
        *types = tree;
        return Answer("tree");
    }
    ReadStatus ReadAttributes(const std::string& c, std::vector<AttributeInfo>* out) override {
        *out = attributes[c];
        return Answer("attrs " + c);
    }
    ReadStatus ReadSlots(const std::string& c, std::vector<AttributeInfo>* out) override {
        *out = slots[c];
        return Answer("slots " + c);
    }
    ReadStatus ReadLink(const std::string& c, const std::string& s, std::string* out) override {
        *out = links[c + ":" + s];
        return Answer("link " + c + ":" + s);
    }
    ReadStatus ReadValue(const std::string& c, const std::string& a, std::string* out) override {
        *out = values[c + "." + a];
        return Answer("value " + c + "." + a);
    }
    ReadStatus ReadValues(const std::vector<std::pair<std::string, std::string>>& names,
                          std::vector<std::string>* out) override {
        // Without batch this uses the interface's default, which reads value by value, each logged
        // as "value comp.attr".
        if (!batch) return ISnapshotSource::ReadValues(names, out);
        out->clear();
        for (const auto& [c, a] : names) out->push_back(values[c + "." + a]);
        // A batch is one request, logged with its size, e.g. "batch 2".
        return Answer("batch " + std::to_string(names.size()));
    }
};

// A null value leaves value absent, giving a record without value text for the reader to complete.
// flags bit 0 marks read-only; role 1 is a receive slot, 3 a send slot.
AttributeInfo Attr(const std::string& name, const char* value, unsigned flags = 0,
                   unsigned role = 0) {
    AttributeInfo a;
    a.name = name;
    if (value) a.value = value;
    a.flags = flags;
    a.role = role;
    return a;
}

// Three components are read: 与门-1, 槽位连接线-1 and the component manager, while 或门 has no instances.
// The slots carry flags 4, whose bit 0 is clear, so only their role and link decide volatility;
// the manager's firmware record has flags 1 and is read-only.
FakeSource Device() {
    FakeSource d;
    d.tree = {{"与门", {"与门-1"}}, {"或门", {}}, {KVS_LINK_TYPE, {"槽位连接线-1"}}};
    d.attributes[KVS_COMPONENT_MANAGER] = {Attr(KVS_ATTR_RUN_STATE, "false"),
                                           Attr("固件版本", "1.0", 1)};
    d.attributes["与门-1"] = {Attr(KVS_ATTR_AREA, "(1,1),(9,9)"), Attr(KVS_ATTR_COMMENT, "门")};
    d.slots["与门-1"] = {Attr("输入1", "true", 4, 1), Attr("输入2", "false", 4, 1),
                         Attr("输出", "false", 4, 3)};
    d.links["与门-1:输入1"] = "开关-1:输出";
    d.attributes["槽位连接线-1"] = {Attr(KVS_ATTR_AREA, "4,(1,1),(2,2),"),
                                    Attr(KVS_ATTR_LINK_SEND, "开关-1:输出"),
                                    Attr(KVS_ATTR_LINK_RECEIVE, "与门-1:输入1")};
    return d;
}

TEST(SnapshotReader, TurnsRecordsIntoFactsAndMarksWhatChangesByItself) {
    FakeSource d = Device();
    // Names sort as UTF-8 bytes: 与 (E4) before 槽 (E6) before 组 (E7).
    std::vector<size_t> progress;
    // total is 3 on every call, the two instances plus the manager, and done rises by one after
    // each component.
    const SnapshotRead r = ReadSnapshot(d, [&](size_t done, size_t total) {
        EXPECT_EQ(total, 3u);
        progress.push_back(done);
    });
    ASSERT_EQ(r.status, ReadStatus::kDone) << r.failed;
    EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3}));
    // The area attribute becomes a rect for the gate and a route for the link line, and the
    // comment attribute a comment fact. Each slot gives an in or out fact plus a value fact,
    // volatile only for the linked input and the output. The manager's component line has no
    // value; 16 facts in all.
    EXPECT_EQ(WriteText(r.snapshot),
              "kvs-snapshot 1\n"
              "component 与门-1 = 与门\n"
              "rect 与门-1 = (1,1),(9,9)\n"
              "comment 与门-1 = 门\n"
              "volatile 与门-1 输入1 = true\n"  // linked: the link carries its value
              "attr 与门-1 输入2 = false\n"     // unlinked: keeps what was written
              "volatile 与门-1 输出 = false\n"  // a send slot's value
              "in 与门-1 输入1 = 开关-1:输出\n"
              "in 与门-1 输入2\n"
              "out 与门-1 输出\n"
              "component 槽位连接线-1 = 槽位连接线\n"
              "route 槽位连接线-1 = 4,(1,1),(2,2),\n"
              "attr 槽位连接线-1 发送槽位 = 开关-1:输出\n"
              "attr 槽位连接线-1 接收槽位 = 与门-1:输入1\n"
              "component 组件管理器\n"
              "volatile 组件管理器 固件版本 = 1.0\n"  // read-only
              "attr 组件管理器 运行状态 = false\n"
              "end 16\n");
}

TEST(SnapshotReader, RecordsWithoutValuesAreCompletedInOneBatch) {
    FakeSource d = Device();
    d.batch = true;
    // Neither record has a value, so both must come from the one batch read; the area record still
    // becomes a rect fact.
    d.attributes["与门-1"] = {Attr(KVS_ATTR_AREA, nullptr), Attr("阈值", nullptr)};
    d.values["与门-1." KVS_ATTR_AREA] = "(5,5),(6,6)";
    d.values["与门-1.阈值"] = "7";
    const SnapshotRead r = ReadSnapshot(d);
    ASSERT_EQ(r.status, ReadStatus::kDone) << r.failed;
    EXPECT_EQ(r.snapshot.Find(FactKind::kRect, "与门-1")->value, "(5,5),(6,6)");
    EXPECT_EQ(r.snapshot.Find(FactKind::kAttr, "与门-1", "阈值")->value, "7");
    // Exactly one batch request of two names is made, and no value is read one by one.
    EXPECT_EQ(std::count(d.requests.begin(), d.requests.end(), "batch 2"), 1);
}

TEST(SnapshotReader, StopsAtTheFirstFailedRequestAndNamesIt) {
    // Each case fails one request; the status must come back unchanged and failed must name the
    // request in words.
    struct Case {
        std::string failOn;
        ReadStatus status;
        std::string failed;
    } cases[] = {
        {"tree", ReadStatus::kNoAnswer, "the component tree"},
        {"attrs 与门-1", ReadStatus::kRefused, "the attributes of 与门-1"},
        {"slots 与门-1", ReadStatus::kMalformed, "the slots of 与门-1"},
        {"link 与门-1:输入2", ReadStatus::kNoAnswer, "the link of 与门-1:输入2"},
    };
    // A fresh device per case keeps one case's request log out of the next.
    for (const Case& c : cases) {
        FakeSource d = Device();
        d.failOn = c.failOn;
        d.failure = c.status;
        const SnapshotRead r = ReadSnapshot(d);
        EXPECT_EQ(r.status, c.status) << c.failOn;
        EXPECT_EQ(r.failed, c.failed);
        // The failing request being the last one logged shows nothing is asked after it; reading
        // the link of the unlinked 输入2 is still a request.
        EXPECT_EQ(d.requests.back(), c.failOn) << "nothing is asked after the failure";
    }
}

}  // namespace
}  // namespace kvs::snap
