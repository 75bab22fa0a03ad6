#!/usr/bin/env bash
# Cross-compiles KVSH_User.dll, kvsh.exe, kvs-devsim.exe and their tests for 64-bit Windows
# with MinGW-w64, on Debian. Usage: scripts/build-windows.sh [BUILD_DIR]   (default build-win)
# The programs, the tests and KVSH_User.dll end up in BUILD_DIR/bin, the import library
# libKVSH_User.dll.a in BUILD_DIR/linklib; scripts/test-windows.sh runs the tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
bash scripts/windows-deps.sh "$build/deps"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKVS_BUILD_APP=OFF -DKVS_BUILD_BENCH=ON \
  -DKVS_JSONCPP_SOURCE_DIR="$PWD/$build/deps/jsoncpp" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "build-windows: $build/bin (KVSH_User.dll, kvsh.exe, kvs-devsim.exe, tests)"
