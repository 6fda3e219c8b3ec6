#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer, coverage on the
# library's own code), makes the seed corpora and runs every target at once for SECONDS (default 60),
# each from a fresh copy of its seeds with a fixed random seed and under a memory cap. Fails on any
# crash, sanitizer report, leak, out-of-memory, or input that runs past the time-out; the input that did
# it is kept under BUILD_DIR/findings/.
# Usage: tests/fuzz/run.sh [SECONDS] [BUILD_DIR]   (JOBS=N builds with N jobs instead of one per core)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
dir=${2:-build-fuzz}
targets=(decoder encoder_options fitter)

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_FUZZ=ON \
  -DVEXLO_SANITIZE=address,undefined -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_TOOLS=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
bash tests/fuzz/make_corpus.sh "$dir/seeds"

rm -rf "$dir/corpus" "$dir/findings" "$dir/logs"
mkdir -p "$dir/findings" "$dir/logs"
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  extra=()
  [ -f "tests/fuzz/$t.dict" ] && extra+=("-dict=tests/fuzz/$t.dict")
  [ "$t" = fitter ] && extra+=(-max_len=128)
  UBSAN_OPTIONS=print_stacktrace=1 "$dir/tests/fuzz/vexlo_fuzz_$t" -max_total_time="$seconds" -seed=1 \
    -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" "${extra[@]}" \
    "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/logs/$t.log" 2>&1 &
  pids[$t]=$!
done
failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$t.log")
    echo "fuzz $t: ${runs:-?} inputs in ${seconds} s, nothing found"
  else
    failed=1
    echo "fuzz $t: FAILED; the input is in $dir/findings/, the log in $dir/logs/$t.log:"
    grep -E -A30 'ERROR|runtime error|libFuzzer: (timeout|out-of-memory|deadly)' "$dir/logs/$t.log" | head -60
  fi
done
exit "$failed"
