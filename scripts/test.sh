#!/usr/bin/env bash
# Sets up, builds with every compiler warning an error, and runs the tests of threaded code (label
# "threads") under ThreadSanitizer, then the whole suite twice: a Release build, and a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then a minute of each fuzz target. Then the 32-bit
# targets: the whole suite on i386 Linux, and on 32-bit Windows under wine (with FFmpeg cross-built for
# it first). Fails on the first failing step.
set -euo pipefail
cd "$(dirname "$0")/.."
# A whole run writes about 2,300 MB here (the wine prefix alone 600 MB). A disk that fills midway stops a
# compiler or linker with a message far from its cause, so the free space is said first.
free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
echo "test: $free_mb MB free for the builds; a whole run writes about 2,300 MB" >&2
[ "$free_mb" -ge 2500 ] || echo "test: warning: too little free space; expect 'No space left on device'" >&2
bash scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  local select=()
  if [ "${1:-}" = "--label" ]; then select=(-L "$2"); shift 2; fi
  cmake -S . -B "$dir" -G Ninja -DVEXLO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 "${select[@]}"
}

TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build-tsan --label threads -DCMAKE_BUILD_TYPE=Debug -DVEXLO_SANITIZE=thread -DVEXLO_BUILD_BENCH=OFF
run_suite build -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXLO_SANITIZE=address,undefined -DVEXLO_BUILD_BENCH=OFF

# Each fuzz target for a minute from its seeds, all three at once (tests/fuzz/README.md).
bash tests/fuzz/run.sh 60 build-fuzz

bash scripts/setup-cross.sh i386 win32
bash scripts/test-i386.sh build-i386
bash scripts/test-win32.sh build-win32
