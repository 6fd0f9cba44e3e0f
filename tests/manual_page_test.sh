#!/bin/bash
# The manual page renders without a warning from groff, mandoc or man, and
# has the sections a user looks for.
#
#   manual_page_test.sh <page>
set -euo pipefail
page=$1
for tool in groff mandoc man; do
    command -v "$tool" >/dev/null ||
        { echo "FAIL: $tool is missing (tools/setup.sh installs groff-base, mandoc, man-db)" >&2; exit 1; }
done
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! warnings=$(groff -man -t -ww -z "$page" 2>&1) || [[ -n $warnings ]]; then
    fail "groff -ww: $warnings"
fi
if ! warnings=$(mandoc -T lint -W warning "$page" 2>&1) || [[ -n $warnings ]]; then
    fail "mandoc -T lint: $warnings"
fi
man_errors=$(mktemp)
trap 'rm -f "$man_errors"' EXIT
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$man_errors") || fail "man -l failed"
[[ ! -s $man_errors ]] || fail "man -l: $(cat "$man_errors")"

for heading in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" FILES EXAMPLES; do
    grep -qx "$heading" <<<"$rendered" || fail "no section $heading"
done
for word in MORVIKDIR ZEB_MARKMEND_KEEP_GARBAGE LC_ALL LANG '$MORVIKDIR/lib/locale/markmend_<locale>.qm' \
    '#line 12 "file.c"' '#line 12 "file.c" 1 3'; do
    grep -qF -- "$word" <<<"$rendered" || fail "the page never says $word"
done
for status in 0 1 2 7 9; do
    grep -qE "^ +$status +[A-Z]" <<<"$rendered" || fail "exit status $status is not described"
done

if ((failures)); then
    exit 1
fi
echo "$page renders cleanly"
