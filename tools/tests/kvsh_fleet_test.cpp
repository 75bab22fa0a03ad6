// kvsh fleet against twenty simulated controllers at once, each on its own loopback address
// (127.0.0.2 ... 127.0.0.21) in the test's private network namespace, some of them faulty.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "devsim/device.h"
#include "kvsh_process.h"
#include "kvsh_vocab.h"

namespace {

namespace fs = std::filesystem;
using kvsh_test::ReadFile;
using kvsh_test::Result;
using kvsh_test::RunKvsh;

constexpr int kControllers = 20;
// Every whole backup must be exactly this size.
constexpr size_t kImageBytes = 131072;  // the simulator's default flash

class KvshFleetTest : public ::testing::Test {
  protected:
    // The faulty ones: 3 silent, 7 loses a reply now and then, 11 expects another key of the
    // same checksum salt (so it answers, and refuses the key), 15 is not there at all.
    static constexpr int kSilent = 3, kDropping = 7, kOtherKey = 11, kAbsent = 15;

    // The folder name carries the process id, and remove_all clears leftovers from an earlier run
    // with that id. kAbsent is never started, so its devices slot stays null and nothing listens
    // on its address until Start(kAbsent) runs.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kvsh_fleet_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        devices.resize(kControllers);
        for (int i = 0; i < kControllers; ++i)
            if (i != kAbsent) Start(i);
        devsim::Faults f;
        f.silent = true;
        devices[kSilent]->SetFaults(f);
        // Reset so the dropping device does not stay silent as well.
        f = {};
        f.drop = 0.003;
        devices[kDropping]->SetFaults(f);
    }
    void TearDown() override {
        devices.clear();
        fs::remove_all(dir);
    }
    void Start(int i) {
        devsim::Options o;
        // A seed of i+1 gives each device its own random behaviour, and that behaviour is the same
        // on every run.
        o.random_seed = static_cast<uint64_t>(i + 1);
        if (i == kOtherKey) o.key = "62719450";
        devices[i] = devsim::Device::CreateDemo(o);
        std::string error;
        // ASSERT_TRUE in a void helper returns only from Start; the calling test goes on after the
        // failure is recorded.
        ASSERT_TRUE(devices[i]->StartUdp(Address(i), 30001, &error)) << error;
    }
    static std::string Address(int i) { return "127.0.0." + std::to_string(2 + i); }
    static std::string Name(int i) { return "plc-" + std::to_string(i); }

    // Writes one udp line per index, and extra can append words such as key= to chosen lines. The
    // leading comment line also exercises the parser's skipping.
    std::string WriteList(const std::string& file, const std::vector<int>& which,
                          const std::map<int, std::string>& extra = {}) {
        const std::string path = (dir / file).string();
        std::ofstream list(path);
        list << "# the test's controllers\n";
        for (int i : which) {
            list << "udp " << Address(i) << " name=" << Name(i);
            if (extra.count(i)) list << " " << extra.at(i);
            list << "\n";
        }
        return path;
    }
    std::string ListOfAll(const std::map<int, std::string>& extra = {}) {
        std::vector<int> all;
        for (int i = 0; i < kControllers; ++i) all.push_back(i);
        return WriteList("list", all, extra);
    }
    Result Fleet(std::vector<std::string> args) {
        // --timeout comes before the word fleet and --jobs after it. The caller's arguments, the
        // LIST and then the command, follow.
        args.insert(args.begin(), {"--timeout", "0.5", "fleet", "--jobs", "4"});
        return RunKvsh(args);
    }
    static Json::Value Report(const std::string& path) {
        Json::Value v;
        std::string errors;
        const std::string text = ReadFile(path);
        std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
        // A parse failure is recorded, but the partly filled value is still returned, so the
        // checks that follow report what is missing.
        EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
        return v;
    }
    static std::map<std::string, Json::Value> ByName(const Json::Value& report) {
        std::map<std::string, Json::Value> m;
        // Entries are keyed by name; a repeated name keeps the last entry.
        for (const Json::Value& e : report["controllers"]) m[e["name"].asString()] = e;
        return m;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Matches are counted without overlap: "aa" is found once in "aaa".
        for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
        return n;
    }

    fs::path dir;
    std::vector<std::unique_ptr<devsim::Device>> devices;
};

TEST_F(KvshFleetTest, BacksUpTwentyAtOnceReportsEachFailureAndResumeFinishesTheRest) {
    const std::string list = ListOfAll();
    const std::string backups = (dir / "backups").string(), report = (dir / "r.json").string();
    Result r = Fleet({"--report", report, list, "firmware", "backup", backups});
    // Exit code 3 means the run finished but some controllers failed.
    EXPECT_EQ(r.code, 3) << "some could not be reached\n" << r.out << r.err;
    // Count sees only a "[" that follows a newline, so a progress line at the very start of the
    // output is not counted.
    EXPECT_EQ(Count(r.out, "\n["), kControllers - 1) << "one progress line each\n" << r.out;

    auto entries = ByName(Report(report));
    ASSERT_EQ(entries.size(), static_cast<size_t>(kControllers));
    for (int i = 0; i < kControllers; ++i) {
        const Json::Value& e = entries[Name(i)];
        const std::string file = backups + "/" + Name(i) + ".fw";
        // A silent controller and an absent one look the same: neither answers the first request,
        // the key.
        if (i == kSilent || i == kAbsent) {
            EXPECT_EQ(e["result"], "failed") << i;
            EXPECT_EQ(e["outcome"], "no-answer") << i;
            EXPECT_EQ(e["request"], "the key") << i;
            EXPECT_FALSE(fs::exists(file)) << i;
        } else if (i == kOtherKey) {
            EXPECT_EQ(e["result"], "failed");
            EXPECT_EQ(e["outcome"], "refused");
            EXPECT_EQ(e["error"], "the controller refused the key");
        } else if (i == kDropping) {
            // The library asks again for the replies it lost (kvsh repeats a page read only
            // when that fails too): the backup completes, whole.
            EXPECT_EQ(e["result"], "done") << e;
            EXPECT_EQ(fs::file_size(file), kImageBytes);
        } else {
            EXPECT_EQ(e["result"], "done") << i << ": " << e;
            EXPECT_EQ(e["file"].asString(), file);
            EXPECT_EQ(fs::file_size(file), kImageBytes);
            // The demo devices are not running unless a test sets them so.
            EXPECT_EQ(e["run-state"], "false");
        }
        // Timing is reported for every entry, failures included.
        EXPECT_TRUE(e["seconds"].isDouble());
    }

    // Mend the faulty ones (the other key now in the LIST) and resume: only they are visited.
    devices[kSilent]->SetFaults({});
    devices[kDropping]->SetFaults({});
    // Fills the null slot left by SetUp, so the absent address now answers.
    Start(kAbsent);
    const std::string mended = ListOfAll({{kOtherKey, "key=62719450"}});
    // --resume reads the earlier report, skips its done controllers and rewrites the same file.
    // The check below reads that file back.
    Result again = Fleet({"--resume", report, mended, "firmware", "backup", backups});
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    const size_t skipped = Count(again.out, "done earlier (skipped)");
    // At least the sixteen healthy ones are skipped. The dropping one may have finished the first
    // time, so the skipped count is checked as a lower bound.
    EXPECT_GE(skipped, static_cast<size_t>(kControllers - 4));
    // Every controller not skipped must now finish.
    EXPECT_EQ(Count(again.out, ": done in "), kControllers - skipped) << again.out;
    for (const auto& [name, e] : ByName(Report(report)))
        EXPECT_EQ(e["result"], "done") << name << ": " << e;
}

TEST_F(KvshFleetTest, AnUpgradeNeverTouchesAControllerWhoseBackupFailed) {
    const std::vector<int> which = {0, 1, 2, kSilent};
    const std::string list = WriteList("list", which);
    const std::string before = (dir / "before").string(), after = (dir / "after").string();
    const std::string saved = (dir / "saved").string();
    fs::create_directories(saved);
    // Takes a reference backup of the healthy three, which the end of the test compares against.
    ASSERT_EQ(Fleet({"--report", (dir / "r0.json").string(), WriteList("healthy", {0, 1, 2}),
                     "firmware", "backup", before})
                  .code,
              0);
    // A new image, and one controller whose backup cannot be written (a folder in its place).
    std::string image(kImageBytes, '\0');
    // A fixed seed gives the same image on every run. Random bytes make it almost surely differ
    // from the current flash.
    std::mt19937 random(7);
    for (char& c : image) c = static_cast<char>(random() & 0xFF);
    const std::string firmware = (dir / "new.fw").string();
    std::ofstream(firmware, std::ios::binary) << image;
    // A directory at the path of plc-1's backup file makes writing that backup fail.
    fs::create_directories(saved + "/" + Name(1) + ".backup.fw");
    // plc-0 runs before the upgrade, so the report must show its run state stopped and then
    // restored.
    ASSERT_TRUE(devices[0]->SetValue(KVS_COMPONENT_MANAGER, KVS_ATTR_RUN_STATE, "true"));

    const std::string report = (dir / "r.json").string();
    Result r =
        Fleet({"--report", report, "--backup-dir", saved, list, "firmware", "upgrade", firmware});
    // Code 3 because plc-1 and the silent controller fail while the others succeed.
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    auto e = ByName(Report(report));
    EXPECT_EQ(e[Name(0)]["result"], "done") << e[Name(0)];
    EXPECT_EQ(e[Name(0)]["run-state"], "true");
    EXPECT_TRUE(e[Name(0)]["run-state-restored"].asBool()) << "stopped while programming";
    EXPECT_TRUE(devices[0]->Running());
    EXPECT_EQ(e[Name(2)]["result"], "done");
    EXPECT_TRUE(ReadFile(saved + "/" + Name(2) + ".backup.fw") ==
                ReadFile(before + "/" + Name(2) + ".fw"))
        << "the backup holds the flash as it was";
    EXPECT_EQ(e[Name(1)]["result"], "failed");
    EXPECT_NE(e[Name(1)]["error"].asString().find("backup failed, not upgraded"), std::string::npos)
        << e[Name(1)];
    EXPECT_EQ(e[Name(kSilent)]["result"], "failed");

    // Reads each flash back, to see which controllers were programmed.
    ASSERT_EQ(Fleet({"--report", (dir / "r2.json").string(), WriteList("healthy", {0, 1, 2}),
                     "firmware", "backup", after})
                  .code,
              0);
    EXPECT_TRUE(ReadFile(after + "/" + Name(0) + ".fw") == image);
    EXPECT_TRUE(ReadFile(after + "/" + Name(2) + ".fw") == image);
    EXPECT_TRUE(ReadFile(after + "/" + Name(1) + ".fw") == ReadFile(before + "/" + Name(1) + ".fw"))
        << "the controller whose backup failed was not programmed";
}

TEST_F(KvshFleetTest, CtrlCStopsTheRunningBackupAndStartsNoFurtherController) {
    devsim::Faults slow;
    // 1536 requests at 5 ms each is about 7.7 seconds, far past the 600 ms at which the interrupt
    // is sent.
    slow.delay_ms = 5;  // a backup of 1536 requests then takes several seconds
    devices[0]->SetFaults(slow);
    const std::string backups = (dir / "backups").string(), report = (dir / "r.json").string();
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    // One job keeps plc-1 waiting behind plc-0, so the interrupt must stop plc-0 mid-backup and
    // keep plc-1 from starting.
    Result r = RunKvsh({"fleet", "--jobs", "1", "--report", report, WriteList("list", {0, 1}),
                        "firmware", "backup", backups},
                       [&](pid_t pid, const Result&) {
                           // This callback is invoked while kvsh runs. The sent flag keeps it to a
                           // single SIGINT.
                           if (!sent && std::chrono::steady_clock::now() - start >
                                            std::chrono::milliseconds(600)) {
                               kill(pid, SIGINT);
                               sent = true;
                           }
                       });
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
        << "stopped at the next status update, about a second later";
    auto e = ByName(Report(report));
    EXPECT_EQ(e[Name(0)]["result"], "stopped") << e[Name(0)];
    EXPECT_EQ(e[Name(1)]["result"], "stopped") << e[Name(1)];
    EXPECT_EQ(e[Name(1)]["error"], "stopped before it began");
    EXPECT_FALSE(fs::exists(backups + "/" + Name(0) + ".fw")) << "no partial backup";
}

TEST_F(KvshFleetTest, ABadListStopsBeforeAnythingIsSent) {
    int requests = 0;
    std::mutex mutex;
    // The counter is guarded by a mutex because the log callback may run on a thread other than
    // the test's.
    devices[0]->SetLog([&](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
    });
    const std::string list = (dir / "bad").string();
    std::ofstream(list) << "udp 127.0.0.2\nudp 127.0.0.3\nudp 127.0.0.2 name=twice\n";
    Result r = Fleet({list, "run"});
    // Code 2 means a usage error, raised before any controller is contacted.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("LIST line 3: udp 127.0.0.2 is listed on line 1 already"),
              std::string::npos)
        << r.err;
    // No fleet-report.json in the working directory may be newer than five seconds. An older file
    // left there by another run is tolerated.
    EXPECT_FALSE(fs::exists("fleet-report.json") &&
                 fs::last_write_time("fleet-report.json") >
                     fs::file_time_type::clock::now() - std::chrono::seconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(requests, 0);
}

TEST_F(KvshFleetTest, RunAndStopChangeTheRunStateAndOtherCommandsKeepIt) {
    const std::string list = WriteList("list", {0, 1});
    ASSERT_TRUE(devices[1]->SetValue(KVS_COMPONENT_MANAGER, KVS_ATTR_RUN_STATE, "true"));
    const std::string report = (dir / "r.json").string();
    // settings show must leave the run states as they were, which the checks on Running below
    // confirm. The printed controllers appear in LIST order.
    Result shown = Fleet({"--json", "--report", report, list, "settings", "show"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const Json::Value printed = shown.Json();
    EXPECT_EQ(printed["controllers"][1]["run-state"], "true");
    EXPECT_TRUE(printed["controllers"][0]["settings"].isObject());
    EXPECT_FALSE(devices[0]->Running());
    EXPECT_TRUE(devices[1]->Running());
    ASSERT_EQ(Fleet({"--report", report, list, "run"}).code, 0);
    EXPECT_TRUE(devices[0]->Running() && devices[1]->Running());
    ASSERT_EQ(Fleet({"--report", report, list, "stop"}).code, 0);
    EXPECT_FALSE(devices[0]->Running() || devices[1]->Running());
}

}  // namespace
