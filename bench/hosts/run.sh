#!/usr/bin/env bash
# The library's hosts in one run, against bench/linklib's peer (pinned to CPU 1, the clients
# to CPU 0): the C round trip on Linux, the same program for Windows under Wine, and the
# Python package. Medians of 5 interleaved repetitions; ratios against the Linux C figure.
# Usage: bench/hosts/run.sh LINUX_BUILD WINDOWS_BUILD [N]   (Release builds)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lin=$(cd "$1" && pwd) win=$(cd "$2" && pwd)
n=${3:-5000}
exec "$root/scripts/netns-run.sh" bash -c '
  set -euo pipefail
  root=$1 lin=$2 win=$3 n=$4
  export WINEPREFIX="$win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"; wineserver -p >/dev/null 2>&1; wineboot -i >/dev/null 2>&1 || true
  out=$(mktemp)
  taskset -c 1 "$lin/bench/linklib/linklib_bench_peer" >"$out" &
  pid=$!
  trap "kill $pid; wineserver -k; rm -f $out" EXIT
  for _ in $(seq 100); do grep -q ready "$out" && break; sleep 0.05; done
  c=() w=() p=()
  for rep in 1 2 3 4 5; do
    c+=($(taskset -c 0 "$lin/bench/hosts/kvsh_roundtrip" "$n" 1))
    w+=($(taskset -c 0 wine "$win/bin/kvsh_roundtrip.exe" "$n" 1 | tr -d "\r"))
    p+=($(PYTHONPATH="$root/python" KVSH_USER_LIBRARY="$lin/linklib/libKVSH_User.so.1" \
          taskset -c 0 /usr/bin/python3 "$root/bench/hosts/roundtrip.py" "$n" 1))
  done
  median() { printf "%s\n" "$@" | sort -g | sed -n 3p; }
  mc=$(median "${c[@]}") mw=$(median "${w[@]}") mp=$(median "${p[@]}")
  echo "round trip (us, median of 5): C on Linux $mc, C for Windows under Wine $mw, Python $mp"
  awk -v c="$mc" -v w="$mw" -v p="$mp" "BEGIN { printf \"ratios: Wine/Linux %.2f, Python/C %.2f\n\", w / c, p / c }"
' bench "$root" "$lin" "$win" "$n"
