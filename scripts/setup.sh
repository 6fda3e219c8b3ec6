#!/usr/bin/env bash
# Installs what building and testing Vexlo needs on Debian 12 (as root, or through sudo), and nothing
# that is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libavdevice-dev libswscale-dev libswresample-dev libpostproc-dev
  libsdl2-dev libgtest-dev g++-multilib
  ffmpeg   # the command line: test fixtures, the independent oracles and the benchmarks' reference
  mkvtoolnix lame vorbis-tools flac sox   # fixtures written by other muxers and encoders
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  locales  # the locale sources from which a test makes a locale with a decimal comma
  clang libclang-rt-14-dev   # the fuzz targets (libFuzzer and clang's sanitizer runtimes)
  clang-tidy clang-format   # scripts/tidy.sh and the house style in .clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
