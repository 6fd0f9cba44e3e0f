#!/bin/bash
# Builds markmend and runs it on examples/hello.c as preprocessed by this
# machine's compiler: first the marker lines that come in, then the #line
# directives that go out; last, where markmend is and how to call it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --demo >/dev/null
build_dir=${BUILD_DIR:-build-demo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -E examples/hello.c -o "$work/hello.i"
MORVIKDIR="$build_dir/stage" "$build_dir/stage/bin/markmend" "$work/hello.i" "$work/hello.out"

echo "== marker lines from: cc -E examples/hello.c (first 8)"
grep -m 8 -E '^#[ 	]*[0-9]' "$work/hello.i"
echo "== after: markmend hello.i hello.out (first 8)"
grep -m 8 -E '^#' "$work/hello.out"
echo "== the rest is copied unchanged; the tail of the output:"
tail -n 6 "$work/hello.out"

stage=$(cd "$build_dir/stage" && pwd)
echo "== markmend is $stage/bin/markmend. To call it by name from any shell:"
echo "export PATH=\"$stage/bin:\$PATH\""
echo "export MORVIKDIR=\"$stage\""
printf 'gcc -E %q | markmend\n' "$PWD/examples/hello.c"
echo "== or install the Debian package, whose markmend needs nothing set: README.md, \"Installing\""
