#!/usr/bin/env bash
# Builds the Debian packages (cmake/KvsPackaging.cmake) and checks them in a fresh Debian
# root made with mmdebstrap: apt installs them with the dependencies they declare, then
# `korvessa --version`, `kvsh --version` and the Python package's tests run there against the
# installed library and simulator (in a private network namespace); the program's data, icons
# and man pages are where the program and the desktop look, and its metadata validates.
# Usage: scripts/package.sh [BUILD_DIR]   (default build-pkg; the packages end up there)
# Needs root (mmdebstrap, chroot) and Debian's package registry.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pkg}
start=$(date +%s)
bash scripts/install-deps.sh >/dev/null
launcher=()
command -v ccache >/dev/null &&
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKVS_BUILD_TESTS=OFF -DKVS_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
for d in "${debs[@]}"; do
  echo "package: $(dpkg-deb -f "$d" Package) $(dpkg-deb -f "$d" Version): $(dpkg-deb -f "$d" Depends)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs"
cp "${debs[@]}" "$work/debs/"
cp -r python "$work/python"
. /etc/os-release
# Every package of ours is installed by apt from its file; python3-pytest for the tests,
# iproute2 to bring loopback up in the network namespace.
mmdebstrap --variant=apt --quiet "$VERSION_CODENAME" "$work/root" http://deb.debian.org/debian \
  --customize-hook="copy-in $work/debs $work/python /tmp" \
  --customize-hook='chroot "$1" sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/debs/*.deb python3-pytest python3-pip python3-setuptools iproute2 >/tmp/apt.log || { cat /tmp/apt.log; exit 1; }"' \
  --customize-hook='chroot "$1" sh -c "kvsh --version && kvs-devsim --help >/dev/null && korvessa --version && test -f /usr/share/korvessa/expression/expcfg.xml && test -f /usr/share/korvessa/help/help.xml && test -f /usr/share/icons/hicolor/48x48/apps/korvessa.png && test -f /usr/share/korvessa/wireshark/kvsh.lua && ls /usr/share/man/man1/kvsh.1 /usr/share/man/man1/kvs-devsim.1 /usr/share/man/man1/korvessa.1 >/dev/null"' \
  --customize-hook='desktop-file-validate "$1/usr/share/applications/korvessa.desktop" && appstreamcli validate --no-net "$1/usr/share/metainfo/org.korvessa.Korvessa.metainfo.xml" >/dev/null' \
  --customize-hook='chroot "$1" pip install -q --break-system-packages --no-build-isolation --no-index /tmp/python' \
  --customize-hook='unshare -n chroot "$1" sh -c "ip link set lo up && cd /tmp && python3 -m pytest -q -p no:cacheprovider python/tests"'
echo "package: built and checked in a fresh $VERSION_CODENAME root in $(( $(date +%s) - start )) s"
