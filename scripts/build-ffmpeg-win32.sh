#!/usr/bin/env bash
# Cross-builds FFmpeg 5.1 for 32-bit Windows from Debian's own source package (Debian's patches applied):
# the seven libraries Vexlo links as DLLs with import libraries and pkg-config files, and ffmpeg.exe and
# ffprobe.exe, which the Windows tests use as their oracles (FFmpeg's 32-bit code decodes some streams to
# other bytes than its 64-bit code, so the oracle must be this very build). No external libraries but
# zlib (--disable-autodetect --enable-zlib: PNG pictures and compressed headers need it; MinGW's static
# libz is linked in), Windows' own threads, and libgcc linked in, so the DLLs need only Windows' own.
#   bash scripts/build-ffmpeg-win32.sh PREFIX [WORKDIR]      (JOBS=N, default 2)
# Needs `bash scripts/setup-cross.sh win32`. Does nothing when PREFIX already holds this build.
set -euo pipefail
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
work=$(mkdir -p "${2:-$prefix.work}" && cd "${2:-$prefix.work}" && pwd)
jobs=${JOBS:-2}
flags=(--enable-cross-compile --target-os=mingw32 --arch=x86 --cross-prefix=i686-w64-mingw32-
       --pkg-config=pkg-config --enable-shared --disable-static --disable-doc --disable-ffplay
       --enable-gpl --enable-postproc --disable-autodetect --enable-zlib
       --enable-w32threads --disable-debug "--extra-ldflags=-static-libgcc -L$work/zlib")
stamp="$prefix/.vexlo-build"
want="$(apt-cache showsrc ffmpeg 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1) ${flags[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -x "$prefix/bin/ffmpeg.exe" ]; then exit 0; fi

# step NAME LOG COMMAND...: runs COMMAND with its output in LOG, then says how long it took.
step() {
  local name=$1 log=$2 s=$(date +%s) rc=0; shift 2
  "$@" >"$log" 2>&1 || rc=$?
  echo "build-ffmpeg-win32: $name $(( $(date +%s) - s )) s" >&2
  [ $rc = 0 ] || tail -30 "$log" >&2
  return $rc
}
cd "$work"
# A folder with only the static libz, searched first: ld would otherwise take MinGW's import library
# for zlib1.dll, which a host would then need beside the DLLs.
mkdir -p zlib && cp /usr/i686-w64-mingw32/lib/libz.a zlib/
if ! ls -d ffmpeg-5.1*/configure >/dev/null 2>&1; then
  step "apt-get source ffmpeg" apt-source.log apt-get source -qq ffmpeg
fi
srcdir=$(cd "$(dirname "$(ls -d ffmpeg-5.1*/configure | head -1)")" && pwd)
rm -rf build && mkdir build && cd build
step configure configure.log "$srcdir/configure" --prefix="$prefix" "${flags[@]}"
step "make -j$jobs" make.log make -j"$jobs"
step install install.log make install
echo "$want" >"$stamp"
