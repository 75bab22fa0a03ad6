// The program's snapshot and difference of the 120 + 120 demo over loopback UDP: the reading
// through the device-call layer (CDeviceSnapshotSource over CKvsDevice, the busy hook absent),
// then the difference against an earlier snapshot, as "与下位机比较…" and the check before an
// open do them. Median of N rounds; goal: at most 2 s together.
//
// Uses the fixed UDP ports: run it through scripts/netns-run.sh, pinned.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/device.h"
#include "devsim/device.h"
#include "kvsh_user.h"
#include "snapshot/snapshot_diff.h"
#include "snapshot/snapshot_reader.h"
#include "snapview/device_snapshot_source.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Silence(void*, unsigned, uintptr_t, intptr_t) {}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;

    auto dev = devsim::Device::CreateLargeDemo();
    std::string error;
    if (!dev->StartUdp("127.0.0.1", 30001, &error)) {
        std::fprintf(stderr, "snapshot_bench: cannot start the simulator: %s\n", error.c_str());
        return 1;
    }
    KVSGetKey(dev->Key().c_str());
    KVS_RegistInfoPostFunc(&Silence);  // keep the log out of the measurement
    CKvsDevice device;
    if (!device.OpenUdp({127, 0, 0, 1})) return 1;

    CDeviceSnapshotSource first(device);
    const kvs::snap::SnapshotRead base = kvs::snap::ReadSnapshot(first);
    if (base.status != kvs::snap::ReadStatus::kDone) {
        std::fprintf(stderr, "snapshot_bench: reading failed at %s\n", base.failed.c_str());
        return 1;
    }
    std::vector<double> read, diff, total;
    size_t differences = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        CDeviceSnapshotSource source(device);
        const kvs::snap::SnapshotRead now = kvs::snap::ReadSnapshot(source);
        const auto t1 = Clock::now();
        const kvs::snap::SnapshotDiff d = kvs::snap::Diff(base.snapshot, now.snapshot);
        const auto t2 = Clock::now();
        if (now.status != kvs::snap::ReadStatus::kDone) return 1;
        differences = d.components.size();
        read.push_back(Ms(t1 - t0));
        diff.push_back(Ms(t2 - t1));
        total.push_back(Ms(t2 - t0));
    }
    device.Close();
    std::printf("120 + 120 demo, %zu facts, %d rounds (medians)\n", base.snapshot.Size(), rounds);
    std::printf("  read through the device-call layer  %8.1f ms\n", Median(read));
    std::printf("  diff against the first snapshot     %8.1f ms (%zu differences)\n", Median(diff),
                differences);
    std::printf("  snapshot and diff                   %8.1f ms (goal <= 2000 ms: %s)\n",
                Median(total), Median(total) <= 2000 ? "met" : "MISSED");
    return 0;
}
