#!/bin/bash
# Builds markmend and markmend-cc linked fully statically (the C library
# too, -static) against the project's own static Qt Core
# (tools/build-qt.sh native), and packs markmend-<version>-x86_64-linux.tar.gz;
# prints the archive's path on standard output.
#
#   tools/build-static.sh [BUILD_DIR]     default: build-static
#
# CMAKE_ARGS adds to the configuration (another Qt Core, linker flags, or
# -DMARKMEND_TESTS=ON for the suite against the static program). The
# archive's entries carry the time SOURCE_DATE_EPOCH (default: the last
# commit's), in name order, owned by root, so that two builds of one source
# give one archive.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=$(realpath -m "${1:-build-static}")

log() { echo "build-static: $*" >&2; }

# The static C library comes with libc6-dev, and Qt's configure finds zlib
# (zlib1g-dev), of which the program takes nothing; the readme names the
# C library's Debian source (dpkg-dev's dpkg-query).
packages=(cmake g++ make qt6-base-dev qt6-l10n-tools libc6-dev zlib1g-dev dpkg-dev)
tools/install-missing.sh "${packages[@]}"

qt=$(tools/build-qt.sh native)
# A tree configured with another Qt Core (an earlier configuration of it)
# is configured afresh: CMake keeps the Qt it found first.
fresh=()
if [[ -f $build_dir/CMakeCache.txt ]] &&
    ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build_dir/CMakeCache.txt"; then
    fresh=(--fresh)
fi
werror=OFF
[[ -n ${CI:-} ]] && werror=ON
# shellcheck disable=SC2086 # CMAKE_ARGS holds several arguments
cmake "${fresh[@]}" -S "$root" -B "$build_dir" "-DCMAKE_PREFIX_PATH=$qt" -DMARKMEND_FULLY_STATIC=ON \
    -DMARKMEND_TESTS=OFF -DMARKMEND_BENCHMARKS=OFF "-DMARKMEND_WERROR=$werror" \
    ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
name=markmend-$version-x86_64-linux
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
tree=$build_dir/tarball-tree
archive=$build_dir/$name.tar.gz
rm -rf "$tree" "$archive"
# The install tree, stripped as the Debian package's program is.
cmake --install "$build_dir" --prefix "$tree/$name" --strip >/dev/null
find "$tree" -type d -exec chmod 755 {} +
find "$tree" -type f -exec chmod 644 {} +
chmod 755 "$tree/$name/bin/markmend" "$tree/$name/bin/markmend-cc"
tar -C "$tree" --sort=name "--mtime=@$epoch" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$name" | gzip -9n >"$archive"
log "$(du -k "$archive" | cut -f 1) KiB: $archive"
echo "$archive"
