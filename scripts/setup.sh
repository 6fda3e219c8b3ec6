#!/usr/bin/env bash
# Installs what building and testing Vexlo needs on Debian 12 (as root, or through sudo), and nothing
# that is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libavdevice-dev libswscale-dev libswresample-dev libpostproc-dev
  libsdl2-dev libgtest-dev g++-multilib
  sox flac mkvtoolnix  # makers of test files other than FFmpeg
  ffmpeg   # the command line: test fixtures, the independent oracles and the benchmarks' reference
  locales  # the locale sources from which a test makes a locale with a decimal comma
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
