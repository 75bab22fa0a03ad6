// Sequential round trips of KVS_GetAttrVal through KVSH_User against the benchmark peer of
// bench/linklib on 127.0.0.1, for comparing the library's hosts in one run: this program on
// Linux, the same program built for Windows and run under Wine, and the Python package
// (roundtrip.py). Prints the median microseconds per round trip over REPS runs of N.
// Usage: kvsh_roundtrip [N] [REPS]
#include <kvsh_user.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
const char kComp[] = "\xd7\xe9\xbc\xfe\xb9\xdc\xc0\xed\xc6\xf7";  // "组件管理器"
const char kAttr[] = "\xd4\xcb\xd0\xd0\xd7\xb4\xcc\xac";          // "运行状态"
}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    if (n < 1 || reps < 1 || !KVS_Initial_UDP(127, 0, 0, 1)) return 1;
    for (int i = 0; i < n / 10; ++i)
        if (!KVS_GetAttrVal(kComp, kAttr)) return 2;
    std::vector<double> us;
    for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            if (!KVS_GetAttrVal(kComp, kAttr)) return 2;
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count() /
            n);
    }
    std::sort(us.begin(), us.end());
    std::printf("%.2f\n", us[us.size() / 2]);
    KVS_Clear();
    return 0;
}
