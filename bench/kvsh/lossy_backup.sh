#!/usr/bin/env bash
# `kvsh firmware backup` over UDP against the simulated controller while it loses replies:
# RUNS backups for each fault setting (each run with its own fault dice), each timed whole,
# with how many succeeded, the times and, for the last run, kvsh's link numbers (-v).
# Runs in a private network namespace (the protocol's ports are fixed). Build without
# sanitizers; with an earlier build's kvsh and kvs-devsim as well, both are timed in turn.
# Usage: bench/kvsh/lossy_backup.sh BUILD_DIR [RUNS] [EARLIER_BUILD_DIR]
#        (FAULTS overrides the settings, e.g. FAULTS="none drop=0.05")
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-10}
earlier=${3:+$(cd "$3" && pwd)}
faults=${FAULTS:-"none drop=0.05 drop=0.2"}
exec "$root/scripts/netns-run.sh" bash -c '
  set -u
  runs=$1 faults=$2
  shift 2
  out=$(mktemp -d)
  for b in "$@"; do
    for f in $faults; do
      ok=0 times=() msgs=()
      for seed in $(seq "$runs"); do
        args=(--seed "$seed")
        [ "$f" != none ] && args+=(--faults "$f")
        "$b/devsim/kvs-devsim" "${args[@]}" >/dev/null 2>&1 &
        sim=$!
        for _ in $(seq 50); do grep -q ":7531 " /proc/net/udp 2>/dev/null && break; sleep 0.02; done
        start=$(date +%s.%N)
        "$b/tools/kvsh" --udp 127.0.0.1 -v firmware backup "$out/fw" >/dev/null 2>"$out/err"
        code=$?
        end=$(date +%s.%N)
        kill "$sim"; wait "$sim" 2>/dev/null
        times+=("$(echo "$end - $start" | bc)")
        if [ $code -eq 0 ]; then ok=$((ok + 1)); else msgs+=("$(grep -v "^kvsh: \\[" "$out/err" | grep -v "kvsh: link" | tail -1)"); fi
      done
      sorted=$(printf "%s\n" "${times[@]}" | sort -n)
      printf "%s, %s: %d/%d done; seconds min %.2f, median %.2f, max %.2f\n" "$b" "$f" "$ok" "$runs" \
        "$(echo "$sorted" | head -1)" "$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")" "$(echo "$sorted" | tail -1)"
      grep "kvsh: link" "$out/err" | sed "s/^/    last run: /"
      for m in "${msgs[@]+"${msgs[@]}"}"; do echo "    failed: $m"; done
    done
  done
  rm -rf "$out"
' bench "$runs" "$faults" "$build" ${earlier:+"$earlier"}
