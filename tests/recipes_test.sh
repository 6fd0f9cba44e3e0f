#!/bin/bash
# The build recipes of examples/recipes, run as a user runs them, each in a
# throwaway copy of examples/: with good sources the targets are made, hold
# what `cc -E | markmend` gives and compile as C; when the preprocessor
# fails, or markmend does, the build fails and no target is left. A plain
# pipe, for contrast, succeeds and leaves a partial target.
#
# After a good build: a second build does nothing; an edited header rebuilds
# exactly the targets of the sources that include it, and the build after
# that does nothing again.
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
if command -v ninja >/dev/null; then
    generators+=(Ninja)
else
    echo "SKIP: ninja is not installed (tools/setup.sh installs ninja-build); the Ninja generator was not tried"
fi

# A copy of examples/ in a new directory; "bad" makes hello.c fail to
# preprocess after some output.
lay_out() {
    local dir=$1 source=$2
    mkdir -p "$dir"
    cp -r "$source_dir/examples/"{hello.c,greeting.h,farewell.c,include,recipes} "$dir/"
    [[ $source == good ]] || printf 'int before;\n#include "missing.h"\nint after;\n' >"$dir/hello.c"
}

# build RECIPE DIR: runs the recipe in DIR/recipes (CMake configures once).
build() {
    local recipe=$1 dir=$2
    case $recipe in
    make) make -C "$dir/recipes" ;;
    cmake:*)
        if [[ ! -d $dir/recipes/build ]]; then
            cmake -S "$dir/recipes" -B "$dir/recipes/build" -G "${recipe#cmake:}" || return
        fi
        cmake --build "$dir/recipes/build"
        ;;
    esac
}
# targets_of RECIPE DIR: the directory that the recipe writes its targets to.
targets_of() {
    case $1 in
    make) echo "$2/recipes" ;;
    cmake:*) echo "$2/recipes/build" ;;
    esac
}
# The name that the recipe's build gives the preprocessor for hello.c, and
# the definition it gives for farewell.c.
hello_path_of() {
    case $1 in
    make) echo ../hello.c ;;
    cmake:*) echo "$2/recipes/../hello.c" ;;
    esac
}
place_of() {
    case $1 in
    make) echo make ;;
    cmake:*) echo CMake ;;
    esac
}

# stamp FILE: its modification time, or "missing".
stamp() {
    stat -c '%.9Y' "$1" 2>/dev/null || echo missing
}
# stamps DIR: the modification times of the targets in DIR.
stamps() {
    echo "$(stamp "$1/hello.pp") $(stamp "$1/farewell.pp")"
}
# quiet_build RECIPE DIR WHAT: builds again; nothing may be done.
quiet_build() {
    local recipe=$1 dir=$2 what=$3 log=$2/quiet.log
    local targets before
    targets=$(targets_of "$recipe" "$dir")
    before=$(stamps "$targets")
    build "$recipe" "$dir" >"$log" 2>&1 || { fail "$what: the build failed: $(cat "$log")"; return; }
    [[ $(stamps "$targets") == "$before" ]] || fail "$what: the build wrote targets again: $(cat "$log")"
    case $recipe in
    make)
        grep -q "Nothing to be done for 'all'" "$log" && ! grep -q markmend "$log" ||
            fail "$what: make ran commands: $(cat "$log")"
        ;;
    cmake:Ninja)
        grep -qx 'ninja: no work to do.' "$log" || fail "$what: ninja had work to do: $(cat "$log")"
        # Ninja's own account: everything is up to date.
        ninja -C "$targets" -n -d explain >"$dir/explain.log" 2>&1 || true
        ! grep -q 'is dirty' "$dir/explain.log" || fail "$what: ninja -d explain: $(cat "$dir/explain.log")"
        ;;
    cmake:*)
        ! grep -qE 'Preprocessing|Building C' "$log" || fail "$what: commands ran: $(cat "$log")"
        ;;
    esac
}
# edit_header RECIPE DIR HEADER OLD NEW CHANGED UNCHANGED: replaces OLD by
# NEW in HEADER, builds, and checks that the target CHANGED now holds NEW
# while the target UNCHANGED was not written; then builds once more.
edit_header() {
    local recipe=$1 dir=$2 header=$3 old=$4 new=$5 changed=$6 unchanged=$7
    local targets what="$1, after an edit of $3"
    targets=$(targets_of "$recipe" "$dir")
    local before
    before=$(stamp "$targets/$unchanged")
    # The edit must be later than the targets on the file system's clock.
    touch "$dir/clock"
    until [[ ! -e $targets/$changed || $dir/clock -nt $targets/$changed ]]; do
        sleep 0.01
        touch "$dir/clock"
    done
    sed -i "s/$old/$new/" "$dir/$header"
    build "$recipe" "$dir" >"$dir/edit.log" 2>&1 || { fail "$what: the build failed: $(cat "$dir/edit.log")"; return; }
    grep -q "$new" "$targets/$changed" || fail "$what: $changed was not made again"
    [[ $(stamp "$targets/$unchanged") == "$before" ]] ||
        fail "$what: $unchanged, which does not include it, was made again"
    quiet_build "$recipe" "$dir" "$what, the build after"
}

recipes=(make)
for generator in "${generators[@]}"; do
    recipes+=("cmake:$generator")
done
n=0
for recipe in "${recipes[@]}"; do
    # case: source, MORVIKDIR for markmend, expected outcome, and the words
    # of the failing step's message
    for case in "good $stage made" "bad $stage none missing.h" "good - none please setup MORVIKDIR"; do
        read -r source morvikdir expected reason <<<"$case"
        n=$((n + 1))
        dir=$work/$n
        lay_out "$dir" "$source"
        targets=$(targets_of "$recipe" "$dir")
        status=0
        if [[ $morvikdir == - ]]; then
            (unset MORVIKDIR && build "$recipe" "$dir") >"$dir/log" 2>&1 || status=$?
        else
            (export MORVIKDIR=$morvikdir && build "$recipe" "$dir") >"$dir/log" 2>&1 || status=$?
        fi
        what="$recipe, $source source, MORVIKDIR ${morvikdir/#-/unset}"
        if [[ $expected == none ]]; then
            ((status != 0)) || fail "$what: the build succeeded"
            grep -qF "$reason" "$dir/log" || fail "$what: the build did not fail for '$reason': $(cat "$dir/log")"
            [[ ! -e $targets/hello.pp ]] || fail "$what: the target was left: $(head -c 200 "$targets/hello.pp")"
            [[ $morvikdir != - || ! -e $targets/farewell.pp ]] ||
                fail "$what: farewell.pp was left: $(head -c 200 "$targets/farewell.pp")"
            continue
        fi
        ((status == 0)) || { fail "$what: the build failed: $(cat "$dir/log")"; continue; }
        # What the recipe's own command gives, run by hand.
        (cd "$targets" && cc -E "$(hello_path_of "$recipe" "$dir")" | MORVIKDIR=$stage markmend) >"$dir/expected.pp"
        cmp -s "$targets/hello.pp" "$dir/expected.pp" || fail "$what: hello.pp is not cc -E | markmend"
        grep -q '^#line 1 ".*hello.c"$' "$targets/hello.pp" || fail "$what: hello.pp has no #line directive"
        # The include directory and the definition reached the preprocessor.
        place=$(place_of "$recipe")
        grep -q '^#line 1 ".*include/farewell.h"$' "$targets/farewell.pp" ||
            fail "$what: farewell.pp does not come through include/farewell.h"
        grep -qF "return \"Goodbye from \" \"$place\";" "$targets/farewell.pp" ||
            fail "$what: farewell.pp does not hold the definition FAREWELL_PLACE=\"$place\""
        ! grep -qE '^#[ 	]*[0-9]' "$targets"/*.pp || fail "$what: a line marker was left"
        for name in hello farewell; do
            cc -c -x c "$targets/$name.pp" -o "$dir/$name.o" || fail "$what: $name.pp does not compile as C"
        done

        export MORVIKDIR=$stage
        quiet_build "$recipe" "$dir" "$recipe, the second build"
        edit_header "$recipe" "$dir" greeting.h 'Hello from' 'Hello again from' hello.pp farewell.pp
        edit_header "$recipe" "$dir" include/farewell.h 'Goodbye from' 'Farewell from' farewell.pp hello.pp
        unset MORVIKDIR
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
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the recipes of examples/recipes lose nothing and keep up to date (${#recipes[@]} recipes: ${recipes[*]})"
