#!/usr/bin/env bash
# Installs what building, running and testing Vocanto needs on Debian 12, then the npm dev tools.
# Only missing packages are installed; run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every system package the project uses, in one place.
PACKAGES=(
  # build
  g++ cmake make pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # reading the other trainer's packages: the collection, the zip, its zstd entries, the media list
  libsqlite3-dev libzip-dev libzstd-dev libprotozero-dev
  # fuzz targets and their sanitizers (make fuzz, part of make test)
  clang libclang-rt-14-dev
  # tests: real app under Xvfb, browser suite, content check
  xvfb xauth webkit2gtk-driver chromium nodejs npm
  hunspell hunspell-pt-pt hunspell-de-de hunspell-en-us hunspell-fr hunspell-it
  ffmpeg openssl
  # the interface's icons and flags are emoji; without a colour emoji font they show as boxes.
  # The recording's pause symbol is drawn as a plain white glyph, which only Symbola has as text.
  fonts-noto-color-emoji fonts-symbola
  # the Debian package (make package): dpkg-shlibdeps and file compute its dependencies
  dpkg-dev file
  # tests only: desktop-entry and listing validators, window checks of the installed app
  desktop-file-utils appstream xdotool x11-utils dbus-daemon
  # the package's check by Debian's own checker (make test-packaging with CI=true)
  lintian
  # the accessibility tree over AT-SPI: the accessibility bus, its Python client and GDK for the
  # menu screenshots (tests/app/accessibility.test.mjs)
  at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
  # sync tests: two Syncthing instances on loopback keep two copies of a sync folder in step
  syncthing
  # benchmarks (make bench; Google Benchmark is under build): the profiler that explains a missed target
  linux-perf
  # content tools (only to regenerate recordings, sounds, fonts, the icon's sizes)
  espeak-ng sox libsox-fmt-mp3 lame python3-fonttools python3-brotli woff2 librsvg2-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine that already has Node.js from elsewhere keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
