#!/usr/bin/env bash
# Runs the remote API test against kvs-devsim started here: UDP on 127.0.0.1 and a pseudo
# terminal. Usage (inside a private network namespace): remote_run.sh KVS_DEVSIM REMOTE_TEST
set -euo pipefail
devsim=$1 test=$2
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
"$devsim" --pty-link "$dir/tty" >"$dir/out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q '^link' "$dir/out" 2>/dev/null && break; sleep 0.05; done
KVS_REMOTE_UDP=127.0.0.1 KVS_REMOTE_SERIAL="$dir/tty" KVS_REMOTE_MISSING_SERIAL="$dir/none" "$test"
