#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need (Debian packages), and fetches
# the sources of jsoncpp from Debian's source package, since Debian has no jsoncpp for MinGW.
# Usage: windows-deps.sh DEPS_DIR   (jsoncpp's sources end up in DEPS_DIR/jsoncpp)
# Idempotent; run as root (or through sudo). Needs Debian's package registry.
set -euo pipefail
deps=${1:?usage: windows-deps.sh DEPS_DIR}

PACKAGES=(
  # the cross compilers (both thread models; the build uses the POSIX one) and binutils
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  # GoogleTest's sources, libusb's header, Wine to run the tests, dpkg-source for jsoncpp
  googletest libusb-1.0-0-dev wine wine64 dpkg-dev
  # the Linux side of the Wine tests
  cmake ninja-build
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# jsoncpp: the source package of the jsoncpp that Debian ships for Linux, fetched with apt's
# own client through a private source list, so that the machine's apt setup stays untouched.
if [ ! -f "$deps/jsoncpp/src/lib_json/json_value.cpp" ]; then
  mkdir -p "$deps"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  . /etc/os-release
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  cat >"$work/sources.list" <<LIST
deb-src http://deb.debian.org/debian ${VERSION_CODENAME} main
LIST
  opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
        -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
  apt-get -qq "${opts[@]}" update
  (cd "$work" && apt-get -qq "${opts[@]}" source libjsoncpp-dev >/dev/null)
  src=$(find "$work" -maxdepth 1 -type d -name 'libjsoncpp-*' | head -n 1)
  [ -n "$src" ] || { echo "windows-deps: jsoncpp's sources were not fetched" >&2; exit 1; }
  rm -rf "$deps/jsoncpp"
  mv "$src" "$deps/jsoncpp"
fi
echo "windows-deps: ready (jsoncpp in $deps/jsoncpp)"
