#!/usr/bin/env bash
# Installs the Python package into a virtual environment and runs its tests against the
# library, kvs-devsim and kvsh of a build without sanitizers (a sanitized library cannot be
# loaded into Python). Usage: scripts/test-python.sh [BUILD_DIR]   (default build-py; built
# here when it lacks them)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-py}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
for p in python3-pytest python3-venv python3-pip python3-setuptools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null; }
done
if [ ! -f "$build/linklib/libKVSH_User.so.1" ] || [ ! -x "$build/devsim/kvs-devsim" ] ||
   [ ! -x "$build/tools/kvsh" ]; then
  launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVS_BUILD_APP=OFF \
    -DKVS_BUILD_TESTS=OFF -DKVS_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target KVSH_User kvs-devsim kvsh
fi
build=$(cd "$build" && pwd)
venv="$build/python-venv"
# Debian's own Python, whose pytest is installed; offline, so no build isolation.
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-build-isolation --no-index ./python
exec scripts/netns-run.sh env KVSH_USER_LIBRARY="$build/linklib/libKVSH_User.so.1" \
  KVS_DEVSIM="$build/devsim/kvs-devsim" KVSH="$build/tools/kvsh" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
