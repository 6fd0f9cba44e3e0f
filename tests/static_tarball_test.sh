#!/bin/bash
# The static tarball (tools/build-static.sh), end to end:
#   - two copies of the checkout at different paths give the same archive,
#     byte for byte, and programs with the same build IDs;
#   - the archive holds the tree it should, its programs link no library
#     (static), and its readme names the sources of what they carry;
#   - the tree's markmend-cc makes a .pp with the markmend beside it;
#   - as root: the end-to-end table (static_root_test) in an empty root, a
#     directory that holds the tree alone, through chroot; then once more
#     with /dev/full in it, which two cases name.
#
#   static_tarball_test.sh <build dir> <static_root_test program>
set -euo pipefail
build=$(cd "$1" && pwd)
root_test=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=two_checkouts.sh
. "$source_dir/tests/two_checkouts.sh"
need_checkout "$source_dir" tar gzip readelf file gcc dpkg-query
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"
# The build type and the Qt Core of the given build.
configure_args="-DCMAKE_BUILD_TYPE=$(cached "$build" CMAKE_BUILD_TYPE)"
prefix_path=$(cached "$build" CMAKE_PREFIX_PATH)
[[ -z $prefix_path ]] || configure_args+=" -DCMAKE_PREFIX_PATH=$prefix_path"
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH

trees=("$work/a/markmend" "$work/another/place/checkout")
# build_static TREE: the archive of TREE into TREE/out; its path ends the log.
build_static() {
    CMAKE_ARGS=$configure_args CMAKE_BUILD_PARALLEL_LEVEL=4 bash "$1/tools/build-static.sh" "$1/out"
}
in_both_trees "$source_dir" build_static "${trees[@]}"

archives=()
for tree in "${trees[@]}"; do
    archives+=("$(tail -n 1 "$tree/log")")
done
name=$(basename "${archives[0]}" .tar.gz)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $name == "markmend-$version-x86_64-linux" ]] || fail "the archive is named $name"
cmp "${archives[0]}" "${archives[1]}" >&2 || fail "the archives differ: $(sha256sum "${archives[@]}")"
for program in markmend markmend-cc; do
    ids=()
    for tree in "${trees[@]}"; do
        ids+=("$(readelf -n "$tree/out/stage/bin/$program" | sed -n 's/.*Build ID: //p')")
    done
    [[ -n ${ids[0]} && ${ids[0]} == "${ids[1]}" ]] || fail "the build IDs of $program differ: ${ids[*]}"
done

# The tree, as the archive holds it: one folder named as the archive.
tree_files=(LICENSE README bin/markmend bin/markmend-cc
    lib/locale/markmend_de.qm lib/locale/markmend_fr.qm
    licenses/GCC-runtime-copyright.txt licenses/GPL-3.txt licenses/Qt-Core-copyright.txt
    licenses/Qt-LGPL-3.txt licenses/glibc-LGPL-2.1.txt licenses/glibc-copyright.txt
    share/man/man1/markmend-cc.1 share/man/man1/markmend.1)
listed=$(tar -tzf "${archives[0]}" | grep -v '/$' | LC_ALL=C sort)
expected=$(printf "$name/%s\n" "${tree_files[@]}" | LC_ALL=C sort)
[[ $listed == "$expected" ]] || fail "the archive holds:"$'\n'"$(diff <(echo "$expected") <(echo "$listed") || true)"
owners=$(tar -tvzf "${archives[0]}" | awk '{ print $2 }' | sort -u)
[[ $owners == 0/0 ]] || fail "the archive's entries are owned by $owners"
tree=$work/tree
mkdir "$tree"
tar -xzf "${archives[0]}" -C "$tree" --strip-components=1
for program in markmend markmend-cc; do
    [[ -x $tree/bin/$program ]] || fail "bin/$program is not executable"
    file -b "$tree/bin/$program" | grep -q 'statically linked' ||
        fail "bin/$program is not linked statically: $(file -b "$tree/bin/$program")"
    needed=$(readelf -d "$tree/bin/$program" | grep -c '(NEEDED)' || true)
    [[ $needed == 0 ]] || fail "bin/$program needs $needed libraries"
    # No zlib inside, whose notice the tree therefore leaves out: its
    # inflate code carries this line, which lintian looks for too.
    ! grep -aq 'inflate [0-9.]* Copyright' "$tree/bin/$program" ||
        fail "bin/$program carries zlib"
done
for page in markmend markmend-cc; do
    cmp -s "$tree/share/man/man1/$page.1" "$source_dir/doc/$page.1" || fail "$page.1 is not doc/$page.1"
done
cmp -s "$tree/LICENSE" "$source_dir/LICENSE" || fail "LICENSE is not markmend's"
cmp -s "$tree/licenses/glibc-LGPL-2.1.txt" /usr/share/common-licenses/LGPL-2.1 ||
    fail "licenses/glibc-LGPL-2.1.txt is not the LGPL 2.1"
# The readme names the Debian sources of the libraries inside, and how to
# link markmend again with a modified C library or Qt Core.
for source in glibc:libc6-dev qt6-base:qt6-base-dev; do
    version=$(dpkg-query -W -f='${source:Version}' "${source#*:}")
    grep -qF "apt-get source ${source%%:*}=$version" "$tree/README" ||
        fail "the readme does not name the source of ${source%%:*} $version"
done
grep -qF 'bash tools/build-static.sh' "$tree/README" || fail "the readme does not say how to link again"

# The launcher of the tree, on this system: markmend beside it, given the
# tree, makes the .pp of a compile.
mkdir "$work/compile"
printf '# 1 "x.c"\n#include <stdio.h>\nint main(void) { puts("x"); }\n' >"$work/compile/x.c"
(cd "$work/compile" && env -i PATH=/usr/bin:/bin LANG=C "$tree/bin/markmend-cc" gcc -c x.c -o x.o) ||
    fail "markmend-cc of the tree failed"
grep -qx '#line 1 "x.c"' "$work/compile/x.o.pp" 2>/dev/null || fail "markmend-cc of the tree made no x.o.pp"

# In an empty root, as root only (chroot).
if (($(id -u) != 0)); then
    echo "SKIP: not root: the end-to-end table in an empty root needs chroot"
elif [[ ! -x $root_test ]]; then
    fail "$root_test is missing"
else
    for root in bare with-dev-full; do
        mkdir "$work/$root"
        tar -xzf "${archives[0]}" -C "$work/$root" --strip-components=1
    done
    mkdir "$work/with-dev-full/dev"
    if ! mknod -m 666 "$work/with-dev-full/dev/full" c 1 7; then
        fail "/dev/full cannot be made in the root"
    fi
    for root in bare with-dev-full; do
        MARKMEND_ROOT=$work/$root "$root_test" --gtest_brief=1 >"$work/$root.log" 2>&1 ||
            fail "the end-to-end table in the root $root: $(cat "$work/$root.log")"
        echo "root $root: $(grep -E '^\[  (PASSED|SKIPPED) ' "$work/$root.log" | tr '\n' ' ')"
    done
fi

((failures == 0)) || exit 1
echo "two checkouts give the same archive: $(sha256sum "${archives[0]}" | cut -c1-16)..., $(du -k "${archives[0]}" | cut -f 1) KiB"
