#!/bin/bash
# The reliability checks of CI, after the ordinary suite:
#   1. the whole test suite once more in a build with AddressSanitizer and
#      UndefinedBehaviorSanitizer, stopping at the first error;
#   2. the scanner's fuzz target, one program, at every search level in turn
#      (MARKMEND_SEARCH_LEVEL) for a bounded time (FUZZ_SECONDS in all, 60 by
#      default, split evenly between the levels) from the seed corpus; any
#      finding fails the run. A level that the processor lacks is skipped
#      with a message.
# Build directories: build-asan and build-fuzz (or $ASAN_BUILD_DIR and
# $FUZZ_BUILD_DIR). Packages come from tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

asan_dir=${ASAN_BUILD_DIR:-build-asan}
fuzz_dir=${FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)

echo "== sanitizer build: the whole suite"
# Warnings are the ordinary build's gate: with sanitizers GCC also warns
# falsely (maybe-uninitialized inside libstdc++'s regex, for one).
BUILD_DIR=$asan_dir CMAKE_ARGS="-DMARKMEND_SANITIZE=ON -DMARKMEND_WERROR=OFF ${CMAKE_ARGS:-}" \
    tools/setup.sh
# handle_segv=0 and handle_sigbus=0: a test that forks keeps no sanitizer
# handler for SIGSEGV or SIGBUS until the exec, and the diagnostics' own test
# gets markmend's handler for both.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:handle_segv=0:handle_sigbus=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs"

echo "== fuzzing the scanner for ${fuzz_seconds} s, split between the search levels"
werror=OFF
[[ -n ${CI:-} ]] && werror=ON
cmake -S . -B "$fuzz_dir" -DCMAKE_CXX_COMPILER=clang++ -DMARKMEND_SCANNER_ONLY=ON \
    -DMARKMEND_TESTS=OFF -DMARKMEND_FUZZ=ON -DMARKMEND_WERROR="$werror" >/dev/null
cmake --build "$fuzz_dir" -j "$jobs" --target scanner_fuzz
# One target for every level, run at each (MARKMEND_SEARCH_LEVELS) in turn.
target=$fuzz_dir/fuzz/scanner_fuzz
[[ -x $target ]] || {
    echo "no fuzz target was built in $fuzz_dir/fuzz" >&2
    exit 1
}
levels=(0 1 2)
level_seconds=$((fuzz_seconds / ${#levels[@]}))
((level_seconds > 0)) || level_seconds=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for level in "${levels[@]}"; do
    echo "-- level $level: ${level_seconds} s"
    mkdir "$work/$level" "$work/$level/corpus" "$work/$level/findings"
    # The seed corpus is only read; what the run adds stays in the throwaway copy.
    status=0
    MARKMEND_SEARCH_LEVEL=$level "$target" -max_total_time="$level_seconds" -max_len=20000 \
        -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$level/findings/" \
        "$work/$level/corpus" fuzz/corpus >"$work/$level/fuzz.log" 2>&1 || status=$?
    if ((status == 77)); then
        grep '^scanner_fuzz: skipped' "$work/$level/fuzz.log" || true
        continue
    fi
    if ((status != 0)); then
        tail -n 60 "$work/$level/fuzz.log"
        for finding in "$work/$level/findings"/*; do
            [[ -e $finding ]] || continue
            echo "finding $(basename "$finding"):"
            od -c "$finding" | head -n 40
        done
        echo "The fuzzer found an input that breaks a property of the scanner at search level" \
            "$level. Add it to fuzz/regressions/ and fix the scanner."
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$work/$level/fuzz.log" || true
done
echo "fuzzing: no finding"
