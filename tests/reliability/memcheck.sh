#!/bin/bash
# Runs markmend under valgrind's memcheck on inputs of every kind, in both
# modes and through its failure paths, and requires no memory error, no leak
# and the same output, standard error and status as a run without valgrind.
#   memcheck.sh <markmend> <seed corpus directory> <suppressions file>
# Exits 77 (skipped) when valgrind is not installed.
set -uo pipefail
markmend=$1
corpus=$2
suppressions=$3
if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed: memcheck skipped"
    exit 77
fi
# memcheck takes over the allocator through a library that it preloads; a
# statically linked markmend (the static tarball's build) loads none, and
# memcheck then sees the C library's allocator from inside and reports its
# bookkeeping as uninitialised. The same code is checked in the dynamic build.
if ! readelf -l "$markmend" | grep -q 'Requesting program interpreter'; then
    echo "markmend is linked statically: memcheck cannot take over its allocator; skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
runs=0

# check <name> <script>: the script runs "$MARKMEND" with its redirections.
check() {
    local name=$1 script=$2
    runs=$((runs + 1))
    MARKMEND=$markmend sh -c "$script" >plain.out 2>plain.err
    local plain_status=$?
    MARKMEND="valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --suppressions=$suppressions --log-file=$work/valgrind.log $markmend" \
        sh -c "$script" >checked.out 2>checked.err
    local checked_status=$?
    if [[ $checked_status == 99 ]] || [[ -s valgrind.log ]]; then
        echo "FAILED $name: memcheck found errors"
        cat valgrind.log
        failures=$((failures + 1))
    elif [[ $checked_status != "$plain_status" ]] || ! cmp -s plain.out checked.out ||
        ! cmp -s plain.err checked.err; then
        echo "FAILED $name: status $checked_status under valgrind, $plain_status without"
        failures=$((failures + 1))
    else
        echo "ok $name (status $plain_status)"
    fi
    rm -f valgrind.log
}

for seed in gcc_output gxx_output long_marker_line nul_bytes high_bytes escaped_quote \
    not_markers hash_at_end; do
    check "$seed" "exec \$MARKMEND < '$corpus/$seed'"
done
for seed in gcc_output escaped_quote; do
    check "$seed, keep-garbage mode" "ZEB_MARKMEND_KEEP_GARBAGE= exec \$MARKMEND < '$corpus/$seed'"
done
check "input and output files" "\$MARKMEND '$corpus/gcc_output' out.i && cat out.i"
check "directory as input" "exec \$MARKMEND . out.i"
check "output on a full device" "exec \$MARKMEND '$corpus/gcc_output' /dev/full"
check "missing input" "exec \$MARKMEND missing.i out.i"
check "wrong number of arguments" "exec \$MARKMEND one"

echo "$((runs - failures)) passed, $failures failed"
[[ $failures == 0 ]]
