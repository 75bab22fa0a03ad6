#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a private network namespace with a Wine
# server of its own (Wine creates sockets in its server, so the server must live in the
# namespace): the unit tests (ctest), then the Windows library against the Linux simulator
# over loopback UDP and over a pseudo terminal mapped to COM5 in the Wine prefix, and kvsh.exe
# (a capture of it included) through kvsh's own device tests.
# Usage: scripts/test-windows.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
#   (defaults build-win and build-asan; the Linux build provides kvs-devsim)
set -euo pipefail
cd "$(dirname "$0")/.."
win=$(cd "${1:-build-win}" && pwd)
lin=$(cd "${2:-build-asan}" && pwd)
if [ "${KVS_NETNS_INSIDE:-}" != 1 ]; then
  exec scripts/netns-run.sh "$0" "$win" "$lin"
fi
start=$(date +%s)
export WINEPREFIX="$win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# The server first, quiet (it reports its objects when stopped), then the prefix: a fresh one
# asks nothing with Mono and Gecko switched off; its first start takes a while.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1 || true
tmp=$(mktemp -d)
devsim_pid=""
cleanup() {
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait "$devsim_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
echo "test-windows: Wine prefix ready after $(( $(date +%s) - start )) s"

# 1. The unit tests; the outcome test brings its own (Windows) simulator on port 30001.
ctest --test-dir "$win" --output-on-failure --timeout 300

# 2. The Linux simulator, on UDP and a pseudo terminal that the prefix sees as COM5.
"$lin/devsim/kvs-devsim" --pty-link "$tmp/tty" >"$tmp/devsim.out" 2>"$tmp/devsim.err" &
devsim_pid=$!
for _ in $(seq 100); do grep -q '^link' "$tmp/devsim.out" 2>/dev/null && break; sleep 0.05; done
ln -sfn "$tmp/tty" "$WINEPREFIX/dosdevices/com5"
rm -f "$WINEPREFIX/dosdevices/com9"
# Wine opens a serial device for a second handle even while another holds it unshared, so the
# busy-port case is shown on Linux and on Windows only.
KVS_REMOTE_UDP=127.0.0.1 KVS_REMOTE_SERIAL=COM5 KVS_REMOTE_MISSING_SERIAL=COM9 \
  KVS_REMOTE_SHARED_OPENS="Wine shares serial devices opened without sharing" \
  KVS_REMOTE_NO_LIBUSB=1 \
  wine "$win/bin/linklib_remote_test.exe"

# 3. kvsh.exe against the same simulator.
if [ -f "$win/bin/kvsh.exe" ]; then
  wine "$win/bin/kvsh.exe" --version
  wine "$win/bin/kvsh.exe" --udp 127.0.0.1 tree >"$tmp/tree.txt"
  grep -q "定时器" "$tmp/tree.txt" || { echo "kvsh.exe tree: no 定时器"; cat "$tmp/tree.txt"; exit 1; }
  wine "$win/bin/kvsh.exe" --serial COM5 tree >"$tmp/tree-serial.txt"
  cmp "$tmp/tree.txt" "$tmp/tree-serial.txt"
  # A capture written by the Windows library reads back with the Linux kvsh.
  timeout 120 wine "$win/bin/kvsh.exe" --udp 127.0.0.1 --capture "$tmp/tree.pcapng" tree >/dev/null
  "$lin/tools/kvsh" decode "$tmp/tree.pcapng" >"$tmp/tree-capture.txt"
  grep -q "GetComponentTree reply" "$tmp/tree-capture.txt" ||
    { echo "kvsh.exe --capture: no tree reply"; cat "$tmp/tree-capture.txt"; exit 1; }

  # 4. kvsh's device tests (the Linux test program with its simulator inside) driving
  # kvsh.exe over UDP and over a pseudo terminal seen as COM5. Not meaningful there, and
  # skipped with their reason: the simulated USB bus (Unix-domain sockets), FIFOs (a Windows
  # program sees a device), invalid UTF-8 and over-long arguments (a Windows command line is
  # UTF-16 of at most 32767 characters), symbolic links as upload targets.
  kill "$devsim_pid" && wait "$devsim_pid" 2>/dev/null || true
  devsim_pid=""
  KVSH_TEST_COMMAND="wine $win/bin/kvsh.exe" KVSH_TEST_COM="COM5=$WINEPREFIX/dosdevices/com5" \
    "$lin/tools/tests/kvsh_device_test"
fi
echo "test-windows: passed in $(( $(date +%s) - start )) s"
