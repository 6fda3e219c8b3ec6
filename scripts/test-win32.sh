#!/usr/bin/env bash
# The whole suite on 32-bit Windows, under wine: FFmpeg 5.1 cross-built from Debian's source (kept in
# build-win32-ffmpeg/ and built again only when the source or the flags change), vexlo.dll and every
# test program cross-built with MinGW-w64, and ctest running each of them under wine in a 32-bit prefix
# with an X display and a sound server of its own (scripts/wine-env.sh), ended when the script ends.
#   bash scripts/test-win32.sh [BUILD_DIR=build-win32]      (JOBS=N, default nproc)
# Needs `bash scripts/setup-cross.sh win32`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win32}
jobs=${JOBS:-$(nproc)}
mkdir -p "$build" build-win32-ffmpeg
build=$(cd "$build" && pwd)
ffmpeg=$PWD/build-win32-ffmpeg/prefix

s=$(date +%s)
JOBS=$jobs bash scripts/build-ffmpeg-win32.sh "$ffmpeg" "$PWD/build-win32-ffmpeg/work"
echo "test-win32: FFmpeg for Windows ready after $(( $(date +%s) - s )) s" >&2

# shellcheck source=wine-env.sh
source scripts/wine-env.sh "$build/wine-env"
trap wine_env_stop EXIT
wine_env_start

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_WERROR=ON \
  --toolchain "$PWD/cmake/toolchains/i686-w64-mingw32.cmake" -DVEXLO_WIN32_PREFIX="$ffmpeg" >/dev/null
cmake --build "$build" -j "$jobs"
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 || status=$?
# Held by wine-env for the whole run; had it ended, a test program that started it again would have
# been kept waiting past its end, and a time-out there says nothing about the program.
wine_env_desktop_up || echo "test-win32: the wine desktop ended during the run" >&2
exit $status
