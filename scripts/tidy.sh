#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy files over every source the build compiles, and fails on
# any finding. The compile commands come from a build directory of its own (TIDY_BUILD_DIR, build-tidy
# by default), configured but not built; JOBS sets the parallelism (4). Arguments, when given, narrow
# the run to the files whose paths match them (run-clang-tidy's regular expressions), e.g.
#   bash scripts/tidy.sh src/encoder/
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${TIDY_BUILD_DIR:-build-tidy}
# The tree's own path, as a regular expression that matches it literally.
root=$(pwd | sed 's/[][\.*^$+?(){}|/]/\\&/g')
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
files=("^$root/(src|tools|tests|bench)/")
if (($#)); then
  files=()
  for f in "$@"; do files+=("^$root/$f"); done
fi
run-clang-tidy -p "$dir" -j "${JOBS:-4}" -quiet -header-filter="^$root/(include|src|tools|tests|bench)/" \
  "${files[@]}" 2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers' >&2)
