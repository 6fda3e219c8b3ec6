#!/usr/bin/env bash
# The whole suite on 32-bit x86 Linux: a Release build with the i386 toolchain (gcc -m32 against the
# :i386 packages), its tests compared with Debian's i386 ffmpeg and ffprobe. FFmpeg's 32-bit code
# decodes some streams (MJPEG, MP3) to other bytes than its 64-bit code, and ffmpeg:i386 cannot be
# installed beside the amd64 one, so its package is unpacked into the build folder instead.
#   bash scripts/test-i386.sh [BUILD_DIR=build-i386]       (JOBS=N, default nproc)
# Needs `bash scripts/setup-cross.sh i386`. ThreadSanitizer has no 32-bit runtime in Debian: the threaded
# tests run under it in the 64-bit pass only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-i386}
jobs=${JOBS:-$(nproc)}
mkdir -p "$build"
build=$(cd "$build" && pwd)

oracle=$build/oracle-i386
if [ ! -x "$oracle/usr/bin/ffmpeg" ]; then
  rm -rf "$oracle" && mkdir -p "$oracle"
  (cd "$oracle" && apt-get download -qq ffmpeg:i386 && dpkg -x ffmpeg_*_i386.deb . && rm -f ffmpeg_*_i386.deb)
fi
"$oracle/usr/bin/ffmpeg" -hide_banner -version >/dev/null  # its libraries are the :i386 ones installed

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_WERROR=ON \
  --toolchain "$PWD/cmake/toolchains/i386-linux-gnu.cmake" \
  -DVEXLO_ORACLE_DIR="$oracle/usr/bin" >/dev/null
cmake --build "$build" -j "$jobs"
file -L "$build/libvexlo.so" | grep -q 'ELF 32-bit' || { echo "test-i386: not a 32-bit library" >&2; exit 1; }
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
