// kvsh snapshot and kvsh diff as processes against the simulated controller over UDP (in the
// test's private network namespace).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "devsim/device.h"
#include "kvsh_process.h"
#include "kvsh_vocab.h"
#include "snapshot/snapshot_text.h"

namespace {

namespace fs = std::filesystem;
using kvsh_test::ReadFile;
using kvsh_test::Result;
using kvsh_test::RunKvsh;

class KvshSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kvsh_snap_" + std::to_string(getpid()));
        fs::create_directories(dir);
        device = devsim::Device::CreateDemo();
        std::string error;
        // An ASSERT here stops the test before any kvsh run when the port cannot be opened.
        ASSERT_TRUE(device->StartUdp("127.0.0.1", 30001, &error)) << error;
    }
    void TearDown() override {
        device->Stop();
        fs::remove_all(dir);
    }
    Result Kvsh(std::vector<std::string> args) {
        // Every run gets the same link options in front; args is taken by value, so the caller's
        // list is untouched.
        args.insert(args.begin(), {"--timeout", "5", "--udp", "127.0.0.1"});
        return RunKvsh(args);
    }
    // Takes a snapshot into dir/name and returns its path.
    std::string Snapshot(const std::string& name) {
        const std::string path = (dir / name).string();
        // EXPECT rather than ASSERT, so the path still comes back and a later read of the missing
        // file shows the failure too.
        Result r = Kvsh({"snapshot", path});
        EXPECT_EQ(r.code, 0) << r.err;
        return path;
    }
    static std::set<std::string> Lines(const std::string& text) {
        std::set<std::string> lines;
        // Only text ended by a newline counts, and repeated lines collapse: "a\nb\na\nc" gives {a,
        // b}. Comparing as a set ignores the order diff prints in.
        for (size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1)
            lines.insert(text.substr(p, nl - p));
        return lines;
    }
    fs::path dir;
    std::unique_ptr<devsim::Device> device;
};

TEST_F(KvshSnapshotTest, AnUnchangedControllerGivesTheSameBytesTwice) {
    const std::string a = Snapshot("a.txt"), b = Snapshot("b.txt");
    const std::string text = ReadFile(a);
    EXPECT_EQ(text, ReadFile(b));
    kvs::snap::Snapshot s;
    kvs::snap::TextError error;
    ASSERT_TRUE(kvs::snap::ReadText(text, &s, &error)) << error.What();
    EXPECT_NE(s.Find(kvs::snap::FactKind::kIn, "与门-1", "输入1"), nullptr) << text;
    // rfind at position 0 is a starts-with test; Find's result is used without a null check, so a
    // missing route crashes this test rather than failing it.
    EXPECT_EQ(s.Find(kvs::snap::FactKind::kRoute, "槽位连接线-1")->value.rfind("4,(", 0), 0u);

    // With no path, the snapshot goes to standard output, which is parsed here as JSON.
    Result json = Kvsh({"--json", "snapshot"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.Json()["components"][0]["name"].asString(), "与门-1");
    // "-" stands for the live controller, so a file against an unchanged device must give status
    // 0, meaning no difference.
    EXPECT_EQ(Kvsh({"diff", a, "-"}).code, 0);
}

TEST_F(KvshSnapshotTest, EachChangeInTheProgramGivesExactlyItsLines) {
    const std::string before = Snapshot("before.txt");
    // A changed attribute, an added box, a moved box: what the program's edits do.
    ASSERT_TRUE(device->SetValue("计数器-1", "计数上限", "20"));
    const std::string added = device->AddComponent("与门");
    ASSERT_EQ(added, "与门-2");
    ASSERT_TRUE(device->SetValue(added, KVS_ATTR_AREA, "(900,40),(1020,100)"));
    ASSERT_TRUE(device->SetValue("开关-1", KVS_ATTR_AREA, "(60,160),(180,220)"));

    Result d = Kvsh({"diff", before, "-"});
    // Status 1 means differences were found, unlike 2 for an unreadable file and 3 for a silent
    // controller.
    EXPECT_EQ(d.code, 1) << d.err;
    EXPECT_EQ(Lines(d.out), (std::set<std::string>{
                                "changed 计数器-1 (计数器)",
                                "- attr 计数器-1 计数上限 = 10",
                                "+ attr 计数器-1 计数上限 = 20",
                                "added 与门-2 (与门)",
                                "+ component 与门-2 = 与门",
                                "+ rect 与门-2 = (900,40),(1020,100)",
                                "+ comment 与门-2",
                                "+ in 与门-2 输入1",
                                "+ in 与门-2 输入2",
                                "+ out 与门-2 输出",
                                "+ attr 与门-2 输入1 = false",  // unlinked: written values count
                                "+ attr 与门-2 输入2 = false",
                                "moved 开关-1 (开关)",
                                "- rect 开关-1 = (60,150),(180,210)",
                                "+ rect 开关-1 = (60,160),(180,220)",
                                "1 added, 0 removed, 1 changed, 1 moved",
                            }))
        << d.out;
    Result json = Kvsh({"--json", "diff", before, "udp:127.0.0.1"});
    EXPECT_EQ(json.code, 1);
    // The count is per component, not per line: 1 added + 1 changed + 1 moved = 3, matching the
    // summary line above.
    EXPECT_EQ(json.Json()["differences"].asInt(), 3);
}

TEST_F(KvshSnapshotTest, VolatileValuesDifferOnlyWhenAsked) {
    // Setting the run state starts the work loop whose toggling and counting make the values
    // volatile.
    ASSERT_TRUE(device->SetValue(KVS_COMPONENT_MANAGER, KVS_ATTR_RUN_STATE, "true"));
    const std::string a = Snapshot("a.txt");
    // The timer toggles and the counter counts while the work loop runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string b = Snapshot("b.txt");
    // Without this check, the diff's status 0 below would prove nothing about hiding volatile
    // values.
    ASSERT_NE(ReadFile(a), ReadFile(b));
    EXPECT_EQ(Kvsh({"diff", a, b}).code, 0);
    Result all = Kvsh({"diff", "--volatile", a, b});
    EXPECT_EQ(all.code, 1);
    EXPECT_NE(all.out.find("volatile 计数器-1 计数值"), std::string::npos) << all.out;
}

TEST_F(KvshSnapshotTest, TextsWithSeparatorsLineEndsAndGbkCharactersComeBack) {
    // The text holds ';', '=', a line end, a backslash, a trailing space and characters GBK has,
    // each of which the snapshot's line format must carry through unchanged.
    const std::string comment = "a;b=c\nd \\x 冃丟€ ";
    ASSERT_TRUE(device->SetValue("开关-1", KVS_ATTR_COMMENT, comment));
    const std::string path = Snapshot("a.txt");
    kvs::snap::Snapshot s;
    kvs::snap::TextError error;
    ASSERT_TRUE(kvs::snap::ReadText(ReadFile(path), &s, &error)) << error.What();
    EXPECT_EQ(s.Find(kvs::snap::FactKind::kComment, "开关-1")->value, comment);
    EXPECT_EQ(Kvsh({"diff", path, "-"}).code, 0);
}

TEST_F(KvshSnapshotTest, DiffNeverReportsADifferenceForAFileItCouldNotRead) {
    const std::string good = Snapshot("good.txt");
    const std::string text = ReadFile(good);
    struct Case {
        std::string name, content, fragment;
    } cases[] = {
        {"cut.txt", text.substr(0, text.size() / 2), "line "},
        {"lost.txt",
         text.substr(0, text.find("\ncomponent 开关-1")) + "\n" + text.substr(text.rfind("end ")),
         "lines lost?"},
        {"project.kvs", "KVS配置 1\n[组件管理器]\n", "line 1: not a snapshot"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        // The unnamed stream is closed, and so flushed, at the end of this statement, before kvsh
        // reads the file.
        std::ofstream(path, std::ios::binary) << c.content;
        Result r = Kvsh({"diff", good, path});
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.out;
        EXPECT_EQ(r.out, "") << c.name;
        // A file that cannot be read gives status 2, nothing on standard output and the reason on
        // standard error.
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    }
    EXPECT_EQ(Kvsh({"diff", good, (dir / "missing.txt").string()}).code, 2);
}

TEST_F(KvshSnapshotTest, ASilentControllerEndsTheReadingWithStatusThree) {
    const std::string good = Snapshot("good.txt");
    devsim::Faults silent;
    silent.silent = true;
    device->SetFaults(silent);
    // Called directly instead of through Kvsh so the wait is 0.5 instead of 5, keeping the silent
    // case short.
    Result r = RunKvsh({"--timeout", "0.5", "--udp", "127.0.0.1", "diff", good, "-"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
