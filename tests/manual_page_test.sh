#!/bin/bash
# A manual page (markmend.1 or markmend-cc.1) renders without a warning
# from groff, mandoc or man, and has the sections a user looks for; its
# examples, as man shows them, run.
#
#   manual_page_test.sh <page> <stage dir>   (the build's stage tree)
set -euo pipefail
page=$1
stage=$(cd "$2" && pwd)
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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
man_errors=$work/man_errors
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$man_errors") || fail "man -l failed"
[[ ! -s $man_errors ]] || fail "man -l: $(cat "$man_errors")"

for heading in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" FILES EXAMPLES; do
    grep -qx "$heading" <<<"$rendered" || fail "no section $heading"
done
[[ $(head -n 1 <<<"$rendered") == *"Morvik tools"* ]] || fail "the header does not name the Morvik tools"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
case $(basename "$page") in
markmend.1)
    words=(MORVIKDIR ZEB_MARKMEND_KEEP_GARBAGE LC_ALL LANG '$MORVIKDIR/lib/locale/markmend_<locale>.qm'
        '#line 12 "file.c"' '#line 12 "file.c" 1 3')
    statuses=(0 1 2 7 9)
    example_output=x.pp
    example_line='#line 1 "x.c"'
    # Every message of exit status 2, as the scanner writes it.
    messages=$(grep -ho 'scanner_fatal_error("[^"]*")' "$source_dir"/src/filter/*.cpp |
        sed 's/^scanner_fatal_error("//; s/")$//' | sort -u)
    [[ -n $messages ]] || fail "no scanner message found in src/filter/"
    ;;
markmend-cc.1)
    words=(MORVIKDIR PATH -MD -MMD -MF -MT -MQ -MP -Wp, OBJ.pp '-E -w' @file ccache
        CMAKE_C_COMPILER_LAUNCHER "c = ['markmend-cc', 'cc']" "CC='markmend-cc gcc'"
        'Morvik markmend-cc - FATAL ERROR: ' /usr/bin/markmend-cc)
    statuses=(0 7)
    example_output=x.o.pp
    example_line='#line 1 "x.c"'
    messages=
    ;;
*)
    echo "FAIL: no checks for the page $page" >&2
    exit 1
    ;;
esac
for word in "${words[@]}"; do
    grep -qF -- "$word" <<<"$rendered" || fail "the page never says $word"
done
if [[ -n $messages ]]; then
    while IFS= read -r message; do
        grep -qF -- "$message" <<<"$rendered" || fail "the page never gives the message: $message"
    done <<<"$messages"
fi
for status in "${statuses[@]}"; do
    grep -qE "^ +$status +[A-Z]" <<<"$rendered" || fail "exit status $status is not described"
done

# The examples, pasted from the rendered page into a shell in an empty
# directory, with the stage tree's markmend on PATH as the package puts it.
sed -n '/^EXAMPLES$/,/^[A-Z]/p' <<<"$rendered" | sed -n 's/^              //p' >"$work/examples.sh"
grep -q 'markmend' "$work/examples.sh" || fail "no example command runs markmend"
mkdir "$work/run"
if (cd "$work/run" && PATH="$stage/bin:$PATH" MORVIKDIR="$stage" bash -e ../examples.sh) >"$work/examples.log" 2>&1; then
    grep -qxF "$example_line" "$work/run/$example_output" ||
        fail "the examples leave no $example_output with #line directives"
else
    fail "the examples fail: $(cat "$work/examples.sh" "$work/examples.log")"
fi

if ((failures)); then
    exit 1
fi
echo "$page renders cleanly"
