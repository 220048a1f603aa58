#!/usr/bin/env bash
# Installs every Debian package the launcher, its tests and its benchmarks need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libcpp-httplib-dev
  libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  libproc2-dev libicu-dev procps psmisc
  libarchive-dev libzstd-dev libbz2-dev minisign zstd libgdk-pixbuf2.0-bin
  xvfb xauth xdotool x11-utils imagemagick dbus-x11 dbus-daemon at-spi2-core libx11-dev libxext-dev bc
  openssl curl hyperfine time util-linux iproute2 python3
  chromium ffmpeg gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
)
# Node and npm from Debian unless the machine already has them.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page bundler, sanitizer, test harness and demo resources, as locked.
cd "$(dirname "$0")/.."
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
