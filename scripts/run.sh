#!/usr/bin/env bash
# The main job: sets up, builds the library and its host program, and runs the host program on the
# built-in sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vexlo_tool
./build/tools/vexlo info
./build/tools/vexlo convert --out build/convert-out
