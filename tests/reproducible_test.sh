#!/bin/bash
# Two checkouts at different paths give the same Debian package: the files
# of the source tree (as git lists them, changes not yet committed
# included) are copied to two directories of different depth and name, each
# is configured with the build type and Qt of the given build, built and
# packaged with one SOURCE_DATE_EPOCH, and the two .deb files must be equal
# byte for byte, as must the build IDs of the two programs.
#
#   reproducible_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=two_checkouts.sh
. "$source_dir/tests/two_checkouts.sh"
# dpkg-shlibdeps and file come with the packages dpkg-dev and file.
need_checkout "$source_dir" dpkg-shlibdeps file
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
configure_args=(-DMARKMEND_TESTS=OFF -DMARKMEND_BENCHMARKS=OFF "-DCMAKE_BUILD_TYPE=$(cached "$build" CMAKE_BUILD_TYPE)")
# The Qt of the given build: its package folder, and the prefix where a Qt of
# the project's own finds the packages that its own depend on.
qt=$(cached "$build" Qt6_DIR)
[[ -z $qt ]] || configure_args+=("-DQt6_DIR=$qt")
prefix_path=$(cached "$build" CMAKE_PREFIX_PATH)
[[ -z $prefix_path ]] || configure_args+=("-DCMAKE_PREFIX_PATH=$prefix_path")
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH

trees=("$work/a/markmend" "$work/another/place/checkout")
# package TREE: configures, builds and packages TREE into TREE/build.
package() {
    local tree=$1
    cmake -S "$tree" -B "$tree/build" "${configure_args[@]}" &&
        cmake --build "$tree/build" -j 4 &&
        (cd "$tree/build" && cpack -G DEB)
}
in_both_trees "$source_dir" package "${trees[@]}"

debs=()
for tree in "${trees[@]}"; do
    debs+=("$(echo "$tree"/build/markmend_*.deb)")
done
build_id() {
    readelf -n "$1/build/stage/bin/markmend" | sed -n 's/.*Build ID: //p'
}
failures=0
id_a=$(build_id "${trees[0]}")
id_b=$(build_id "${trees[1]}")
[[ -n $id_a && $id_a == "$id_b" ]] || { echo "FAIL: the build IDs differ: '$id_a' and '$id_b'" >&2; failures=1; }
if ! cmp "${debs[0]}" "${debs[1]}" >&2; then
    echo "FAIL: the packages differ: $(sha256sum "${debs[@]}")" >&2
    failures=1
fi
((failures == 0)) || exit 1
echo "two checkouts give the same package: $(sha256sum "${debs[0]}" | cut -c1-16)..., build ID $id_a"
