#!/usr/bin/env bash
# Installs what the 32-bit builds need on Debian 12 amd64 (as root, or through sudo), beside what
# scripts/setup.sh installs and without removing anything:
#   i386   the i386 architecture, its FFmpeg / SDL2 / GoogleTest -dev packages, built with g++ -m32
#   win32  MinGW-w64 for i686, nasm (FFmpeg's x86 assembly), wine with its 32-bit half, Xvfb (windows
#          need a display), PulseAudio (a null sink that plays in real time, for DirectSound) and
#          deb-src lines made from the machine's own deb lines, so that `apt-get source ffmpeg` works
#   bash scripts/setup-cross.sh i386 win32
# Only missing packages are named to apt (a named package would also be upgraded). Packages that are
# Multi-Arch: same must have one version on both architectures, so apt may upgrade amd64 libraries to
# the version of their :i386 twin; those upgrades are listed. A plan that removes a package is refused:
# the i686-linux-gnu cross compiler, for one, conflicts with g++-multilib, which is why -m32 is used.
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
lock=(-o DPkg::Lock::Timeout=900)
packages=()
for target in "$@"; do
  case $target in
    i386) packages+=(g++-multilib libavformat-dev:i386 libavcodec-dev:i386 libavutil-dev:i386
                     libavdevice-dev:i386 libswscale-dev:i386 libswresample-dev:i386 libpostproc-dev:i386
                     libsdl2-dev:i386 libgtest-dev:i386) ;;
    win32) packages+=(g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev nasm make xz-utils
                      wine wine32:i386 wine64 xvfb xauth pulseaudio pulseaudio-utils dpkg-dev) ;;
    *) echo "setup-cross: unknown target '$target' (i386, win32)" >&2; exit 2 ;;
  esac
done
((${#packages[@]})) || { echo "usage: setup-cross.sh i386|win32 ..." >&2; exit 2; }

dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
if [[ " $* " == *" win32 "* ]] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src' /etc/apt/sources.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  refresh=1
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]} == 0)) && [ -z "${refresh:-}" ] && dpkg --print-foreign-architectures | grep -qx i386; then
  exit 0
fi
$sudo apt-get "${lock[@]}" update -qq
((${#missing[@]})) || exit 0
plan=$(apt-get -s install --no-install-recommends "${missing[@]}")
if grep -q '^Remv' <<<"$plan"; then
  echo "setup-cross: refusing, apt would remove:" >&2
  grep '^Remv' <<<"$plan" >&2
  exit 1
fi
grep '^Inst [^ ]* \[' <<<"$plan" | grep -v ':i386 ' | awk '{print "  upgrade: " $2 " " $3 " -> " $4}' | tr -d '[]()' || true
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
