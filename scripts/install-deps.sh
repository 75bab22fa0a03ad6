#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Korvessa needs.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  # toolchain and tests
  build-essential iproute2 util-linux cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # kvsh (JSON output)
  libjsoncpp-dev
  # the program
  qt6-base-dev qt6-base-dev-tools libqscintilla2-qt6-dev qt6-serialport-dev libgl-dev
  # the diagram's SVG export, and the programs its tests open the exported files with
  qt6-svg-dev librsvg2-bin poppler-utils
  # USB transport
  libusb-1.0-0-dev
  # real-window checks and CJK glyphs
  xvfb xauth x11-apps imagemagick fonts-wqy-microhei openbox xdotool
  # the toolkit's own texts (dialog buttons, file dialogs) in Chinese
  qt6-translations-l10n
  # bench-only peer
  libmodbus-dev
  # man pages, package checks, the Python package's tests
  help2man dpkg-dev fakeroot desktop-file-utils appstream mmdebstrap python3-pytest python3-venv
  python3-pip python3-setuptools
  # the logic analyzer's VCD export read by other tools in its tests (sigrok, GTKWave's vcd2fst)
  sigrok-cli gtkwave
  # the Wireshark plugin's check on the captures the tests make
  tshark
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; the tests only read files.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
