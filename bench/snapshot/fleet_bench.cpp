// kvsh fleet: a firmware backup of 20 simulated controllers with --jobs 4 against one
// controller's backup by kvsh, measured in interleaved rounds; the goal is at most
// 1.3 x (20 / 4) x one backup. --jobs 1 is shown beside for the gain of working in parallel.
//
// Run in a private network namespace (the controllers take 127.0.0.2 ... 127.0.0.21), pinned:
//   taskset -c 0,1 scripts/netns-run.sh build/bench/snapshot/fleet_bench build/tools/kvsh
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "devsim/device.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fleet_bench PATH/TO/kvsh\n");
        return 2;
    }
    const std::string kvsh = argv[1];
    constexpr int kControllers = 20, kRounds = 5;
    std::vector<std::unique_ptr<devsim::Device>> devices;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kvs_fleet_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream list(dir / "list");
    for (int i = 0; i < kControllers; ++i) {
        const std::string address = "127.0.0." + std::to_string(2 + i);
        devsim::Options o;
        o.work_thread = false;  // no work loop ticking beside the measurement
        devices.push_back(devsim::Device::CreateDemo(o));
        std::string error;
        if (!devices.back()->StartUdp(address, 30001, &error)) {
            std::fprintf(stderr, "cannot start controller %s: %s\n", address.c_str(),
                         error.c_str());
            return 1;
        }
        list << "udp " << address << "\n";
    }
    list.close();
    const std::string backups = (dir / "backups").string(), report = (dir / "r.json").string();
    std::vector<double> one, four, serial, ratio;
    for (int round = 0; round < kRounds; ++round) {
        const double t1 = bench::TimeProcess(
            {kvsh, "--udp", "127.0.0.2", "firmware", "backup", (dir / "one.fw").string()});
        const double t4 =
            bench::TimeProcess({kvsh, "fleet", "--jobs", "4", "--report", report,
                                (dir / "list").string(), "firmware", "backup", backups});
        const double ts =
            bench::TimeProcess({kvsh, "fleet", "--jobs", "1", "--report", report,
                                (dir / "list").string(), "firmware", "backup", backups});
        if (t1 < 0 || t4 < 0 || ts < 0) {
            std::fprintf(stderr, "a kvsh run failed\n");
            return 1;
        }
        one.push_back(t1);
        four.push_back(t4);
        serial.push_back(ts);
        ratio.push_back(t4 / (kControllers / 4.0 * t1));
    }
    std::filesystem::remove_all(dir);
    std::printf("one controller's backup (kvsh firmware backup): %.1f ms (median of %d)\n",
                bench::Median(one) * 1e3, kRounds);
    std::printf("fleet backup of %d, --jobs 4: %.1f ms; --jobs 1: %.1f ms\n", kControllers,
                bench::Median(four) * 1e3, bench::Median(serial) * 1e3);
    std::sort(ratio.begin(), ratio.end());
    std::printf(
        "fleet (--jobs 4) / (%d / 4 x one backup): median %.3f (min %.3f, max %.3f); "
        "goal <= 1.3\n",
        kControllers, bench::Median(ratio), ratio.front(), ratio.back());
    return 0;
}
