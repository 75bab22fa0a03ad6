#!/usr/bin/env bash
# Runs the link library benchmark in a private network namespace, in both CPU placements:
# client and peer pinned to the same CPU, then to different CPUs. With a second build folder
# (an earlier commit's build), each placement runs the earlier client and this one in turn
# against the same peer, so that both are measured in the same run.
# Usage: bench/linklib/run.sh [BUILD_DIR] [ROUND_TRIPS] [EARLIER_BUILD_DIR [TURNS]]
# (builds without sanitizers)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
n=${2:-20000}
earlier=${3:+$(cd "$3" && pwd)}
turns=${4:-2}
exec "$root/scripts/netns-run.sh" bash -c '
  set -euo pipefail
  build=$1 n=$2 earlier=$3 turns=$4
  for placement in "0 0 both ends on CPU 0" "0 1 client on CPU 0, peer on CPU 1"; do
    set -- $placement
    client=$1 peer=$2
    shift 2
    out=$(mktemp)
    taskset -c "$peer" "$build/bench/linklib/linklib_bench_peer" >"$out" &
    pid=$!
    for _ in $(seq 100); do grep -q ready "$out" && break; sleep 0.05; done
    if [ -z "$earlier" ]; then
      taskset -c "$client" "$build/bench/linklib/linklib_bench" "$n" "$*"
    else
      for turn in $(seq "$turns"); do
        taskset -c "$client" "$earlier/bench/linklib/linklib_bench" "$n" "$* (earlier build, turn $turn)"
        taskset -c "$client" "$build/bench/linklib/linklib_bench" "$n" "$* (this build, turn $turn)"
      done
    fi
    kill "$pid"; wait "$pid" 2>/dev/null || true
    rm -f "$out"
  done
' bench "$build" "$n" "$earlier" "$turns"
