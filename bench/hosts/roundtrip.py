"""The Python package's round trip: Connection.get() against the benchmark peer, the
counterpart of roundtrip.cpp. Prints the median microseconds per round trip over REPS runs of
N. Usage: python3 roundtrip.py [N] [REPS]"""
import statistics
import sys
import time

import kvsh_user

n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 5
with kvsh_user.Connection.udp("127.0.0.1") as c:
    for _ in range(n // 10):
        c.get("组件管理器", "运行状态")
    runs = []
    for _ in range(reps):
        start = time.perf_counter()
        for _ in range(n):
            c.get("组件管理器", "运行状态")
        runs.append((time.perf_counter() - start) / n * 1e6)
print(f"{statistics.median(runs):.2f}")
