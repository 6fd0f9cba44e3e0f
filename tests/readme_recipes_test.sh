#!/bin/bash
# The commands of the README's sections "The compiler launcher" and
# "Recipes", run as they stand, with the build's stage tree on PATH and
# nothing else set: the launcher's example in an empty directory, the
# recipes from the root of a throwaway copy of examples/. Each recipe must
# leave a .pp beside each object it compiles; the one-target CMake line,
# added to the example's CMakeLists.txt, does the same without the
# command-line setting; the README's Meson machine file is
# examples/recipes/markmend.ini.
#
#   readme_recipes_test.sh <stage dir>
set -euo pipefail
stage=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$stage/bin:$PATH"
unset MORVIKDIR
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# block SECTION LANGUAGE: the lines of the fenced blocks of LANGUAGE in the
# README's section SECTION (from its heading to the next one of its level).
block() {
    awk -v section="## $1" -v fence="$2" '
        $0 == section { inside = 1; next }
        inside && /^## / { exit }
        inside && !code && $0 ~ "^ *```" fence "$" { code = 1; next }
        inside && code && /^ *```$/ { code = 0; next }
        inside && code { sub(/^  /, ""); print }' "$source_dir/README.md"
}

launcher_example=$(block "The compiler launcher" sh)
recipes=$(block Recipes sh)
[[ -n $launcher_example && -n $recipes ]] || { echo "FAIL: no commands found in the README" >&2; exit 1; }

mkdir "$work/launcher"
if ! (cd "$work/launcher" && bash -e -c "$launcher_example") >"$work/launcher.log" 2>&1; then
    fail "the launcher's example fails: $launcher_example"$'\n'"$(cat "$work/launcher.log")"
fi
[[ -f $work/launcher/x.o.pp && $(tail -n 1 "$work/launcher.log") == x.c ]] ||
    fail "the launcher's example leaves no x.o.pp, or x does not print x.c: $(cat "$work/launcher.log")"

mkdir "$work/root"
cp -r "$source_dir/examples" "$work/root/"
if ! (cd "$work/root" && bash -e -c "$recipes") >"$work/recipes.log" 2>&1; then
    fail "the recipes fail: $recipes"$'\n'"$(cat "$work/recipes.log")"
fi
for dir in build-recipe build-meson examples/recipes; do
    objects=$(cd "$work/root/$dir" && find . -name '*.o' ! -path '*/CMakeFiles/3.*' | sort)
    pps=$(cd "$work/root/$dir" && find . -name '*.o.pp' | sed 's/\.pp$//' | sort)
    [[ $(wc -l <<<"$objects") == 2 && $objects == "$pps" ]] ||
        fail "$dir: the objects $objects have the .pp of $pps"
done
grep -q 'hello.o.pp$' "$work/recipes.log" || fail "the README's find lists no .pp: $(cat "$work/recipes.log")"

# One target's launcher, in the project's own file.
target_line=$(block Recipes cmake)
cp -r "$source_dir/examples" "$work/target"
printf '%s\n' "$target_line" >>"$work/target/recipes/CMakeLists.txt"
(cmake -S "$work/target/recipes" -B "$work/target/build" && cmake --build "$work/target/build") \
    >"$work/target.log" 2>&1 || fail "the one-target line fails: $(cat "$work/target.log")"
[[ $(find "$work/target/build" -name '*.o.pp' | wc -l) == 2 ]] ||
    fail "the one-target line makes no .pp: $target_line"

[[ $(block Recipes ini) == "$(grep -v '^#' "$source_dir/examples/recipes/markmend.ini")" ]] ||
    fail "the README's machine file is not examples/recipes/markmend.ini"

if ((failures)); then
    exit 1
fi
echo "the README's launcher example and recipes run as they stand"
