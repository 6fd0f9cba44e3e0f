#!/bin/bash
# The build recipes of examples/recipes, run as a user runs them, each in a
# throwaway copy of examples/: with a good source the target is made, holds
# what `cc -E | markmend` gives and compiles as C; when the preprocessor
# fails, or markmend does, the build fails and no target is left. A plain
# pipe, for contrast, succeeds and leaves a partial target.
#
#   recipes_test.sh <stage dir>   (the build's stage tree)
set -euo pipefail
stage=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$stage/bin:$PATH"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja)

# A copy of examples/ in a new directory; "bad" makes hello.c fail to
# preprocess after some output.
lay_out() {
    local dir=$1 source=$2
    mkdir -p "$dir"
    cp -r "$source_dir/examples/hello.c" "$source_dir/examples/greeting.h" "$source_dir/examples/recipes" "$dir/"
    [[ $source == good ]] || printf 'int before;\n#include "missing.h"\nint after;\n' >"$dir/hello.c"
}

# build RECIPE DIR: runs the recipe in DIR/recipes; prints the target's path.
build() {
    local recipe=$1 dir=$2
    case $recipe in
    make) make -C "$dir/recipes" ;;
    cmake:*)
        cmake -S "$dir/recipes" -B "$dir/recipes/build" -G "${recipe#cmake:}" &&
            cmake --build "$dir/recipes/build"
        ;;
    esac
}
target_of() {
    case $1 in
    make) echo "$2/recipes/hello.pp" ;;
    cmake:*) echo "$2/recipes/build/hello.pp" ;;
    esac
}

recipes=(make)
for generator in "${generators[@]}"; do
    recipes+=("cmake:$generator")
done
n=0
for recipe in "${recipes[@]}"; do
    # case: source, MORVIKDIR for markmend, expected outcome
    for case in "good $stage made" "bad $stage none" "good - none"; do
        read -r source morvikdir expected <<<"$case"
        n=$((n + 1))
        dir=$work/$n
        lay_out "$dir" "$source"
        target=$(target_of "$recipe" "$dir")
        status=0
        if [[ $morvikdir == - ]]; then
            (unset MORVIKDIR && build "$recipe" "$dir") >"$dir/log" 2>&1 || status=$?
        else
            (export MORVIKDIR=$morvikdir && build "$recipe" "$dir") >"$dir/log" 2>&1 || status=$?
        fi
        what="$recipe, $source source, MORVIKDIR ${morvikdir/#-/unset}"
        if [[ $expected == made ]]; then
            ((status == 0)) || fail "$what: the build failed: $(cat "$dir/log")"
            # What the recipe's own command gives, run by hand.
            source_path=../hello.c
            [[ $recipe == make ]] || source_path=$dir/recipes/../hello.c
            (cd "$(dirname "$target")" && cc -E "$source_path" | MORVIKDIR=$stage markmend) >"$dir/expected.pp"
            cmp -s "$target" "$dir/expected.pp" || fail "$what: the target is not cc -E | markmend"
            grep -q '^#line 1 ".*hello.c"$' "$target" || fail "$what: the target has no #line directive"
            cc -c -x c "$target" -o "$dir/hello.o" || fail "$what: the target does not compile as C"
        else
            ((status != 0)) || fail "$what: the build succeeded"
            [[ ! -e $target ]] || fail "$what: the target was left: $(head -c 200 "$target")"
        fi
    done
done

# The pitfall: a plain pipe has markmend's status alone.
dir=$work/plain
lay_out "$dir" bad
printf 'hello.pp: ../hello.c\n\t$(CC) -E $< | markmend > $@\n' >"$dir/recipes/plain.mk"
status=0
MORVIKDIR=$stage make -C "$dir/recipes" -f plain.mk >"$dir/log" 2>&1 || status=$?
((status == 0)) && grep -q '^int before;$' "$dir/recipes/hello.pp" ||
    fail "a plain pipe with a failing preprocessor: status $status, not 0 with a partial target"

if ((failures)); then
    exit 1
fi
echo "the recipes of examples/recipes lose nothing (${#recipes[@]} recipes: ${recipes[*]})"
