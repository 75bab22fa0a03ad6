// Snapshot and difference: the 120 + 120 demo read over loopback UDP and compared with an
// earlier snapshot, in-process and as a whole `kvsh diff FILE -`; and the difference of two
// snapshot files of 500 components each, in-process and as `kvsh diff A B`.
//
// Run in a private network namespace (the protocol's ports are fixed), pinned:
//   taskset -c 0 scripts/netns-run.sh build/bench/snapshot/snapshot_bench build/tools/kvsh
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "devsim/device.h"
#include "kvsh_user.h"
#include "snapshot/snapshot_diff.h"
#include "snapshot/snapshot_text.h"
#include "snapshot_cmd.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;
using kvs::snap::Fact;
using kvs::snap::FactKind;

// A plant of n boxes as a snapshot; variant 1 has 10 attributes changed, 5 boxes moved, 3
// boxes removed and 3 added.
std::string PlantText(int n, int variant) {
    // The plant is built fact by fact into a snapshot and returned as text, so the file part times
    // reading that text back as well as diffing it.
    kvs::snap::Snapshot s;
    // With n = 500, variant 1 runs i over 0..502 and skips 10..12, so it keeps 500 boxes but loses
    // three (10, 11, 12) and gains three (500, 501, 502).
    for (int i = 0; i < n + (variant ? 3 : 0); ++i) {
        if (variant && i >= 10 && i < 13) continue;  // removed
        const std::string c = "表达式运算-" + std::to_string(i);
        s.Add({FactKind::kComponent, c, "", "表达式运算"});
        // Boxes sit 25 to a row, 100 apart across and 60 apart down; in variant 1 the boxes with i
        // % 100 == 50 (50, 150, 250, 350, 450) are shifted 7 to the right, which makes the five
        // moved boxes.
        const int x = (i % 25) * 100 + (variant && i % 100 == 50 ? 7 : 0);
        const int y = (i / 25) * 60;
        s.Add({FactKind::kRect, c, "",
               "(" + std::to_string(x) + "," + std::to_string(y) + "),(" + std::to_string(x + 80) +
                   "," + std::to_string(y + 40) + ")"});
        // Only every third box (i % 3 == 0) gets a comment; the rest keep an empty one.
        s.Add({FactKind::kComment, c, "", i % 3 ? "" : "第 " + std::to_string(i) + " 号"});
        // In variant 1, 参数0 gains 1 on the boxes with i % 50 == 20 (20, 70, …, 470), which makes
        // the ten changed attributes.
        for (int a = 0; a < 6; ++a)
            s.Add({FactKind::kAttr, c, "参数" + std::to_string(a),
                   std::to_string(i * 10 + a + (variant && i % 50 == 20 && a == 0 ? 1 : 0))});
        s.Add({FactKind::kVolatile, c, "运算状态", "正常"});
        s.Add({FactKind::kVolatile, c, "输出", std::to_string(i)});
        // Each box's first input names the previous box's output, and box 0 has none; in variant
        // 1, box 13 still names box 12, which that variant removes.
        s.Add(
            {FactKind::kIn, c, "输入1", i ? "表达式运算-" + std::to_string(i - 1) + ":输出" : ""});
        s.Add({FactKind::kIn, c, "输入2", ""});
        s.Add({FactKind::kOut, c, "输出", ""});
    }
    return kvs::snap::WriteText(s);
}

}  // namespace

int main(int argc, char** argv) {
    const int kRounds = 11;
    // kvsh is optional: without a path, only the in-process timings are taken and printed.
    const char* kvsh = argc > 1 ? argv[1] : nullptr;

    // --- the 120 + 120 demo over UDP ---------------------------------------------------------
    auto device = devsim::Device::CreateLargeDemo();
    std::string error;
    if (!device->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "cannot start the simulated controller: %s\n", error.c_str());
        return 1;
    }
    KVSGetKey("62719405");
    KVS_HANDLE h = mKVS_Initial_UDP(127, 0, 0, 1);
    if (!h || !mKVS_Key(h, "62719405")) return 1;
    // The base is read once and reused: every timed round compares a fresh read against it, and
    // the file written below lets the kvsh process compare against the same facts.
    const kvs::snap::SnapshotRead base = kvsh::ReadControllerSnapshot(h);
    if (base.status != kvs::snap::ReadStatus::kDone) return 1;
    const std::string basePath = "/tmp/kvs_snapshot_bench_base.txt";
    std::ofstream(basePath) << kvs::snap::WriteText(base.snapshot);
    std::vector<double> demo;
    for (int round = 0; round < kRounds; ++round) {
        const auto t0 = Clock::now();
        const kvs::snap::SnapshotRead now = kvsh::ReadControllerSnapshot(h);
        const kvs::snap::SnapshotDiff d = kvs::snap::Diff(base.snapshot, now.snapshot);
        // A failed read or a non-empty difference ends the run with status 1, so every timing
        // comes from a full read that matched the base.
        if (now.status != kvs::snap::ReadStatus::kDone || !d.Empty()) return 1;
        demo.push_back(Seconds(Clock::now() - t0));
    }
    mKVS_Clear(h);
    std::vector<double> demoProcess;
    if (kvsh)
        for (int round = 0; round < kRounds; ++round)
            demoProcess.push_back(
                bench::TimeProcess({kvsh, "--udp", "127.0.0.1", "diff", basePath, "-"}, {0}));
    // Resetting the device stops the simulator before the file part begins.
    device.reset();

    // --- two files of 500 components --------------------------------------------------------
    const std::string a = PlantText(500, 0), b = PlantText(500, 1);
    const std::string aPath = "/tmp/kvs_snapshot_bench_a.txt",
                      bPath = "/tmp/kvs_snapshot_bench_b.txt";
    std::ofstream(aPath) << a;
    std::ofstream(bPath) << b;
    std::vector<double> files, filesProcess;
    size_t lines = 0;
    std::string summary;
    // The file part runs twice as many rounds (22), and each round parses both texts and formats
    // the difference inside the timed span.
    for (int round = 0; round < kRounds * 2; ++round) {
        const auto t0 = Clock::now();
        kvs::snap::Snapshot sa, sb;
        kvs::snap::TextError bad;
        if (!kvs::snap::ReadText(a, &sa, &bad) || !kvs::snap::ReadText(b, &sb, &bad)) return 1;
        summary = kvs::snap::FormatDiff(kvs::snap::Diff(sa, sb));
        files.push_back(Seconds(Clock::now() - t0));
        // The fact count printed below comes from the left file's snapshot.
        lines = sa.Size();
    }
    if (kvsh)
        for (int round = 0; round < kRounds; ++round)
            filesProcess.push_back(bench::TimeProcess({kvsh, "diff", aPath, bPath}, {1}));
    // The three temporary files are removed before the results are printed.
    unlink(basePath.c_str());
    unlink(aPath.c_str());
    unlink(bPath.c_str());

    std::printf("120 + 120 demo, %zu facts: snapshot over UDP and diff %.1f ms (median of %d)\n",
                base.snapshot.Size(), Median(demo) * 1e3, kRounds);
    if (!demoProcess.empty())
        std::printf(
            "  as a process, kvsh diff FILE - (start-up and connection included): %.1f ms\n",
            Median(demoProcess) * 1e3);
    // Only the summary's last line is printed: rfind starts before the final newline, so "a\nb\n"
    // (size 4) finds the '\n' at index 1 and prints "b\n". With no earlier newline, npos + 1 wraps
    // to 0 and the whole summary is printed.
    std::printf(
        "two files of 500 components, %zu facts each: read both and diff %.1f ms "
        "(median of %d)\n  %s",
        lines, Median(files) * 1e3, kRounds * 2,
        summary.substr(summary.rfind('\n', summary.size() - 2) + 1).c_str());
    if (!filesProcess.empty())
        std::printf("  as a process, kvsh diff A B: %.1f ms\n", Median(filesProcess) * 1e3);
    return 0;
}
