#!/bin/bash
# The build recipes of examples/recipes, run as a user runs them, each in a
# throwaway copy of examples/: make (Makefile), CMake (markmend.cmake, with
# the Unix Makefiles, Ninja and Ninja Multi-Config generators) and Meson
# (meson.build).
#
# On the examples' own sources: with good sources the targets are made, hold
# what `cc -E | markmend` gives and compile as C; when the preprocessor
# fails, or markmend does, the build fails and no target is left. A plain
# pipe, for contrast, succeeds and leaves a partial target. After a good
# build: a second build does nothing; an edited header rebuilds exactly the
# targets of the sources that include it, and the build after that does
# nothing again.
#
# On a project of its own: a blank in a source's path (not with make, which
# cannot take one), two sources with one base name in two folders, a C and a
# C++ source with one base name, a language standard, a compile option and
# the release configuration's -DNDEBUG that must reach the .pp; with Ninja
# Multi-Config one .pp for each configuration, and a switch between them
# that makes nothing again.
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
    generators+=(Ninja "Ninja Multi-Config")
else
    echo "SKIP: ninja is not installed (tools/setup.sh installs ninja-build); the Ninja generators were not tried"
fi
recipes=(make)
for generator in "${generators[@]}"; do
    recipes+=("cmake:$generator")
done
if command -v meson >/dev/null && command -v ninja >/dev/null; then
    recipes+=(meson)
else
    echo "SKIP: meson or ninja is not installed (tools/setup.sh installs meson); the Meson recipe was not tried"
fi

# A copy of examples/ in a new directory; "bad" makes hello.c fail to
# preprocess after some output.
lay_out() {
    local dir=$1 source=$2
    mkdir -p "$dir"
    cp -r "$source_dir/examples/"{hello.c,greeting.h,farewell.c,include,recipes} "$dir/"
    [[ $source == good ]] || printf 'int before;\n#include "missing.h"\nint after;\n' >"$dir/hello.c"
}

# What a case gives the recipe: arguments for configuring (CMake, Meson) or
# for make, and the configuration that Ninja Multi-Config builds.
extra_args=()
config=Debug

# build RECIPE DIR: runs the recipe in DIR/recipes (CMake and Meson
# configure once, into DIR/recipes/build).
build() {
    local recipe=$1 dir=$2
    case $recipe in
    make) make -C "$dir/recipes" "${extra_args[@]}" ;;
    cmake:*)
        if [[ ! -d $dir/recipes/build ]]; then
            cmake -S "$dir/recipes" -B "$dir/recipes/build" -G "${recipe#cmake:}" "${extra_args[@]}" || return
        fi
        cmake --build "$dir/recipes/build" --config "$config"
        ;;
    meson)
        if [[ ! -d $dir/recipes/build ]]; then
            meson setup "$dir/recipes/build" "$dir/recipes" "${extra_args[@]}" || return
        fi
        meson compile -C "$dir/recipes/build"
        ;;
    esac
}
# targets_of RECIPE DIR: the directory that the recipe writes its targets to.
targets_of() {
    case $1 in
    make) echo "$2/recipes" ;;
    "cmake:Ninja Multi-Config") echo "$2/recipes/build/$config" ;;
    *) echo "$2/recipes/build" ;;
    esac
}
# pp_of RECIPE SOURCE: the name of the target of SOURCE (a path below the
# sources' folder) in the directory of targets_of.
pp_of() {
    case $1 in
    meson) echo "${2//\//_}.pp" ;;
    *) echo "$2.pp" ;;
    esac
}
# The command that the recipe's build runs to preprocess hello.c, in the
# directory where it runs (none for Meson, whose compile line has flags of
# its own), and the definition it gives for farewell.c.
hello_command_of() {
    case $1 in
    make) echo "cd '$2/recipes' && cc -E ../hello.c" ;;
    # Debug, the first configuration, compiles with -g.
    "cmake:Ninja Multi-Config") echo "cd '$2/recipes/build' && cc -g -E '$2/hello.c'" ;;
    cmake:*) echo "cd '$2/recipes/build' && cc -E '$2/hello.c'" ;;
    esac
}
place_of() {
    case $1 in
    make) echo make ;;
    cmake:*) echo CMake ;;
    meson) echo Meson ;;
    esac
}

# stamp FILE: its modification time, or "missing".
stamp() {
    stat -c '%.9Y' "$1" 2>/dev/null || echo missing
}
# stamps RECIPE DIR SOURCE...: the modification times of their targets.
stamps() {
    local recipe=$1 dir=$2 source targets
    targets=$(targets_of "$recipe" "$dir")
    shift 2
    for source; do
        printf '%s ' "$(stamp "$targets/$(pp_of "$recipe" "$source")")"
    done
}
# quiet_build RECIPE DIR WHAT SOURCE...: builds again; nothing may be done.
quiet_build() {
    local recipe=$1 dir=$2 what=$3 log=$2/quiet.log
    shift 3
    local before
    before=$(stamps "$recipe" "$dir" "$@")
    build "$recipe" "$dir" >"$log" 2>&1 || { fail "$what: the build failed: $(cat "$log")"; return; }
    [[ $(stamps "$recipe" "$dir" "$@") == "$before" ]] || fail "$what: the build wrote targets again: $(cat "$log")"
    local ninja_file=build.ninja
    case $recipe in
    make)
        grep -q "Nothing to be done for 'all'" "$log" && ! grep -q markmend "$log" ||
            fail "$what: make ran commands: $(cat "$log")"
        ;;
    "cmake:Unix Makefiles")
        ! grep -qE 'Preprocessing|Building C' "$log" || fail "$what: commands ran: $(cat "$log")"
        ;;
    *)
        [[ $recipe != "cmake:Ninja Multi-Config" ]] || ninja_file=build-$config.ninja
        grep -qx 'ninja: no work to do.' "$log" || fail "$what: ninja had work to do: $(cat "$log")"
        # Ninja's own account: everything is up to date (Meson's phony
        # targets of tests and benchmarks are always out of date and run
        # nothing).
        ninja -C "$dir/recipes/build" -f "$ninja_file" -n -d explain >"$dir/explain.log" 2>&1 || true
        ! grep 'is dirty' "$dir/explain.log" | grep -vqE '^ninja explain: meson-(test|benchmark)-prereq is dirty$' || fail "$what: ninja -d explain: $(cat "$dir/explain.log")"
        ;;
    esac
}
# edit_header RECIPE DIR HEADER OLD NEW CHANGED UNCHANGED: replaces OLD by
# NEW in HEADER, builds, and checks that the targets of the sources CHANGED
# now hold NEW while those of UNCHANGED were not written (each a list of
# sources split at |); then builds once more.
edit_header() {
    local recipe=$1 dir=$2 header=$3 old=$4 new=$5 changed unchanged
    IFS='|' read -r -a changed <<<"$6"
    IFS='|' read -r -a unchanged <<<"$7"
    local targets what="$1, after an edit of $3" before source
    targets=$(targets_of "$recipe" "$dir")
    before=$(stamps "$recipe" "$dir" "${unchanged[@]}")
    # The edit must be later than the targets on the file system's clock.
    touch "$dir/clock"
    for source in "${changed[@]}"; do
        until [[ ! -e $targets/$(pp_of "$recipe" "$source") || $dir/clock -nt $targets/$(pp_of "$recipe" "$source") ]]; do
            sleep 0.01
            touch "$dir/clock"
        done
    done
    sed -i "s/$old/$new/" "$dir/$header"
    build "$recipe" "$dir" >"$dir/edit.log" 2>&1 || { fail "$what: the build failed: $(cat "$dir/edit.log")"; return; }
    for source in "${changed[@]}"; do
        grep -q "$new" "$targets/$(pp_of "$recipe" "$source")" || fail "$what: the target of $source was not made again"
    done
    [[ $(stamps "$recipe" "$dir" "${unchanged[@]}") == "$before" ]] ||
        fail "$what: a target of ${unchanged[*]}, which do not include it, was made again"
    quiet_build "$recipe" "$dir" "$what, the build after" "${changed[@]}" "${unchanged[@]}"
}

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
            [[ ! -e $targets/hello.c.pp ]] || fail "$what: the target was left: $(head -c 200 "$targets/hello.c.pp")"
            [[ $morvikdir != - || ! -e $targets/farewell.c.pp ]] ||
                fail "$what: farewell.c.pp was left: $(head -c 200 "$targets/farewell.c.pp")"
            continue
        fi
        ((status == 0)) || { fail "$what: the build failed: $(cat "$dir/log")"; continue; }
        # What the recipe's own command gives, run by hand.
        hello_command=$(hello_command_of "$recipe" "$dir")
        if [[ -n $hello_command ]]; then
            (eval "$hello_command" | MORVIKDIR=$stage markmend) >"$dir/expected.pp"
            cmp -s "$targets/hello.c.pp" "$dir/expected.pp" || fail "$what: hello.c.pp is not cc -E | markmend"
        fi
        grep -q '^#line 1 ".*hello.c"$' "$targets/hello.c.pp" || fail "$what: hello.c.pp has no #line directive"
        # The include directory and the definition reached the preprocessor.
        place=$(place_of "$recipe")
        grep -q '^#line 1 ".*include/farewell.h"$' "$targets/farewell.c.pp" ||
            fail "$what: farewell.c.pp does not come through include/farewell.h"
        grep -qF "return \"Goodbye from \" \"$place\";" "$targets/farewell.c.pp" ||
            fail "$what: farewell.c.pp does not hold the definition FAREWELL_PLACE=\"$place\""
        ! grep -qE '^#[ 	]*[0-9]' "$targets"/*.pp || fail "$what: a line marker was left"
        for name in hello farewell; do
            cc -c -x c "$targets/$name.c.pp" -o "$dir/$name.o" || fail "$what: $name.c.pp does not compile as C"
        done

        export MORVIKDIR=$stage
        quiet_build "$recipe" "$dir" "$recipe, the second build" hello.c farewell.c
        edit_header "$recipe" "$dir" greeting.h 'Hello from' 'Hello again from' hello.c farewell.c
        edit_header "$recipe" "$dir" include/farewell.h 'Goodbye from' 'Farewell from' farewell.c hello.c
        unset MORVIKDIR
    done
done

# The project: sources that collide by base name, a blank in a path, C and
# C++, and a header shared by two sources in two folders. probe.h turns the
# language standard, a compile option (-funsigned-char) and NDEBUG into the
# names of variables, which the compiled .pp must hold.
lay_out_project() {
    local dir=$1
    mkdir -p "$dir/lib/core" "$dir/lib/net" "$dir/include"
    cp -r "$source_dir/examples/recipes" "$dir/"
    cat >"$dir/probe.h" <<'PROBE'
#define JOIN(a, b) a##b
#define NAMED(a, b) JOIN(a, b)
#ifdef __cplusplus
long NAMED(cxx_standard_, __cplusplus);
#else
long NAMED(c_standard_, __STDC_VERSION__);
#endif
#ifdef __STRICT_ANSI__
int strict_ansi;
#endif
#ifdef __CHAR_UNSIGNED__
int unsigned_char;
#endif
#ifdef NDEBUG
int built_with_ndebug;
#endif
PROBE
    printf '#include "probe.h"\nint probe_c;\n' >"$dir/probe.c"
    printf '#include "probe.h"\nint probe_cpp;\n' >"$dir/probe.cpp"
    printf 'int core_util(void) { return 1; }\n' >"$dir/lib/core/util.c"
    printf 'enum { net_port = 80 };\n' >"$dir/lib/net/net.h"
    printf '#include "net.h"\nint net_util(void) { return net_port; }\n' >"$dir/lib/net/util.c"
    printf '#include "lib/net/net.h"\nint fare_well(void) { return net_port; }\n' >"$dir/fare well.c"
}
# The CMake project that uses markmend.cmake for the target `project_code`.
cmake_project() {
    cat <<'LISTS'
cmake_minimum_required(VERSION 3.21)
project(markmend_recipe_project LANGUAGES C CXX)
add_library(project_code OBJECT EXCLUDE_FROM_ALL
    ../probe.c ../probe.cpp ../lib/core/util.c ../lib/net/util.c "../fare well.c")
target_include_directories(project_code PRIVATE ..)
target_compile_options(project_code PRIVATE -funsigned-char)
set_target_properties(project_code PROPERTIES
    C_STANDARD 11 C_EXTENSIONS OFF CXX_STANDARD 14)
include(markmend.cmake)
markmend_preprocess(project_code ROOT ${CMAKE_CURRENT_SOURCE_DIR}/..)
LISTS
}
# check_probe RECIPE DIR SOURCE COMPILER SYMBOL...: the target of SOURCE
# compiles with COMPILER (-x c or -x c++) into an object that defines
# exactly the probe's SYMBOLs, and holds no line marker.
check_probe() {
    local recipe=$1 dir=$2 source=$3 compiler=$4 what="$1, project"
    shift 4
    local pp language=c
    pp=$(targets_of "$recipe" "$dir")/$(pp_of "$recipe" "$source")
    [[ $source != *.cpp ]] || language=c++
    [[ -f $pp ]] || { fail "$what: no target $pp for $source"; return; }
    ! grep -qE '^#[ 	]*[0-9]' "$pp" || fail "$what: a line marker was left in $pp"
    grep -q "^#line 1 \".*$source\"$" "$pp" || fail "$what: $pp does not name $source"
    "$compiler" -c -x "$language" "$pp" -o "$dir/probe.o" || { fail "$what: $pp does not compile"; return; }
    local defined expected
    defined=$(nm --defined-only "$dir/probe.o" | awk '!/ (probe_c|probe_cpp|core_util|net_util|fare_well)$/ {print $3}' | sort | tr '\n' ' ')
    expected=
    (($#)) && expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ $defined == "$expected" ]] || fail "$what: $source was preprocessed with other flags: defines $defined, not $expected"
}

c_release=(c_standard_201112L strict_ansi unsigned_char built_with_ndebug)
cxx_release=(cxx_standard_201402L unsigned_char built_with_ndebug)
export MORVIKDIR=$stage
for recipe in "${recipes[@]}"; do
    n=$((n + 1))
    dir=$work/$n
    lay_out_project "$dir"
    sources=(probe.c probe.cpp lib/core/util.c lib/net/util.c "fare well.c")
    config=Release
    case $recipe in
    make)
        # make cannot take a blank in a file name.
        sources=(probe.c probe.cpp lib/core/util.c lib/net/util.c)
        extra_args=("sources=${sources[*]}" "CPPFLAGS=-I.."
            "CFLAGS=-std=c11 -O2 -DNDEBUG -funsigned-char" "CXXFLAGS=-std=gnu++14 -O2 -DNDEBUG -funsigned-char")
        ;;
    "cmake:Ninja Multi-Config")
        cmake_project >"$dir/recipes/CMakeLists.txt"
        extra_args=()
        ;;
    cmake:*)
        cmake_project >"$dir/recipes/CMakeLists.txt"
        extra_args=(-DCMAKE_BUILD_TYPE=Release)
        ;;
    meson)
        list=$(IFS=,; echo "${sources[*]}")
        extra_args=(--buildtype=release -Db_ndebug=if-release -Dc_std=c11 -Dcpp_std=gnu++14 -Dc_args=-funsigned-char
            -Dcpp_args=-funsigned-char "-Dsources=$list")
        ;;
    esac
    printf '%s\n' "${extra_args[@]}" >"$dir/args"
    build "$recipe" "$dir" >"$dir/log" 2>&1 || { fail "$recipe, project: the build failed: $(cat "$dir/log")"; continue; }
    check_probe "$recipe" "$dir" probe.c cc "${c_release[@]}"
    check_probe "$recipe" "$dir" probe.cpp c++ "${cxx_release[@]}"
    for source in "${sources[@]:2}"; do
        check_probe "$recipe" "$dir" "$source" cc
    done
    [[ $(grep -c '' <<<"$(ls "$(targets_of "$recipe" "$dir")"/*.pp "$(targets_of "$recipe" "$dir")"/*/*/*.pp 2>/dev/null)") == "${#sources[@]}" ]] ||
        fail "$recipe, project: not one target for each source: $(cd "$(targets_of "$recipe" "$dir")" && find . -name '*.pp')"
    quiet_build "$recipe" "$dir" "$recipe, project, the second build" "${sources[@]}"
    unchanged="probe.c|probe.cpp|lib/core/util.c"
    changed="lib/net/util.c"
    [[ $recipe == make ]] || changed+="|fare well.c"
    edit_header "$recipe" "$dir" lib/net/net.h 'port = 80' 'port = 8080' "$changed" "$unchanged"
    if [[ $recipe == "cmake:Ninja Multi-Config" ]]; then
        # Each configuration has its own targets: Debug's are made beside
        # Release's, without NDEBUG, and a switch back and forth makes
        # nothing again.
        config=Debug
        build "$recipe" "$dir" >"$dir/log" 2>&1 || fail "$recipe, project, Debug: the build failed: $(cat "$dir/log")"
        check_probe "$recipe" "$dir" probe.c cc c_standard_201112L strict_ansi unsigned_char
        check_probe "$recipe" "$dir" probe.cpp c++ cxx_standard_201402L unsigned_char
        quiet_build "$recipe" "$dir" "$recipe, project, Debug again" "${sources[@]}"
        config=Release
        quiet_build "$recipe" "$dir" "$recipe, project, back to Release" "${sources[@]}"
        check_probe "$recipe" "$dir" probe.c cc "${c_release[@]}"
    fi
    extra_args=()
    config=Debug
done
unset MORVIKDIR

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
