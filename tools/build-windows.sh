#!/bin/bash
# Builds markmend.exe for 64-bit Windows, statically linked against the
# project's own Qt Core (tools/build-qt.sh mingw), and the launcher
# markmend-cc.exe, and packs markmend-<version>-win64.zip, whose one
# top-level folder is markmend-<version>-win64, and the installer
# markmend-<version>-win64.msi (tools/build-msi.sh) from the same files;
# prints the zip's path and then the installer's on standard output.
#
#   tools/build-windows.sh [BUILD_DIR]     default: build-windows
#
# MARKMEND_MINGW_QT=<prefix> takes another static Qt Core for MinGW-w64 in
# place of tools/build-qt.sh's. The zip's entries carry the time
# SOURCE_DATE_EPOCH (default: the last commit's), in name order, without
# owners or extra times, so that two builds of one source give one zip (and
# one installer).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=$(realpath -m "${1:-build-windows}")

log() { echo "build-windows: $*" >&2; }

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-l10n-tools zip wixl
    msitools faketime)
tools/install-missing.sh "${packages[@]}"

qt=${MARKMEND_MINGW_QT:-$(tools/build-qt.sh mingw)}
werror=OFF
[[ -n ${CI:-} ]] && werror=ON
cmake -S "$root" -B "$build_dir" -G Ninja \
    "-DMARKMEND_MINGW_QT=$qt" -C "$root/cmake/mingw-w64-qt.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMARKMEND_TESTS=OFF -DMARKMEND_BENCHMARKS=OFF \
    "-DMARKMEND_WERROR=$werror" >/dev/null
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
name=markmend-$version-win64
tree=$build_dir/package-tree
zip_file=$build_dir/$name.zip
rm -rf "$tree" "$zip_file"
# The program, its catalogues and the notices; the manual page stays out.
cmake --install "$build_dir" --prefix "$tree/$name" --component Unspecified >/dev/null
# Windows' line ends for the texts.
find "$tree" -name '*.txt' -exec sed -i 's/\r*$/\r/' {} +
find "$tree" -type d -exec chmod 755 {} +
find "$tree" -type f -exec chmod 644 {} +
chmod 755 "$tree/$name/bin/markmend.exe" "$tree/$name/bin/markmend-cc.exe"
find "$tree" -exec touch -h -d "@$epoch" {} +
(cd "$tree" && find . -type f | LC_ALL=C sort | sed 's|^\./||' |
    TZ=UTC zip -X -D -q -9 "$zip_file" -@)
log "$(du -k "$zip_file" | cut -f 1) KiB: $zip_file"
msi_file=$(SOURCE_DATE_EPOCH=$epoch tools/build-msi.sh "$tree/$name" "$version" "$build_dir/$name.msi")
log "$(du -k "$msi_file" | cut -f 1) KiB: $msi_file"
echo "$zip_file"
echo "$msi_file"
