#!/bin/bash
# Streams 4 GiB of generated preprocessed text through markmend by pipes
# (nothing is stored), checks the output by its hash computed on the fly and
# that markmend's peak resident memory stays within 48 MiB, as for the 256 MiB
# run in the test suite. Builds into build/ (or $BUILD_DIR) first.
#   bench/stream_4g.sh [<input bytes>]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
size=${1:-4294967296}
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target markmend stream_pipe >/dev/null
MORVIKDIR="$build_dir/stage" LANG=C \
    "$build_dir/tests/reliability/stream_pipe" "$build_dir/stage/bin/markmend" "$size" 48
