#!/bin/bash
# Installs what building and testing markmend needs on Debian 12, then
# configures and builds. Safe to run again.
#
#   tools/setup.sh          everything: the program that the package ships,
#                           linked with a static Qt Core of the project's own
#                           (tools/build-qt.sh native), its tests and
#                           benchmarks, into build/ (or $BUILD_DIR)
#   tools/setup.sh --demo   only what building, running and packaging markmend
#                           needs: the quick build against Debian's shared Qt,
#                           into build-demo/ (or $BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

# Building markmend and its catalogues (lrelease: qt6-l10n-tools), and its
# Debian package (dpkg-shlibdeps and file for its dependencies).
packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-l10n-tools
    dpkg-dev file
)
scope=(-DMARKMEND_TESTS=OFF -DMARKMEND_BENCHMARKS=OFF)
if [[ ${1:-} != --demo ]]; then
    packages+=(
        libgtest-dev
        # the package's program: a needed library that it never calls removed
        patchelf
        # the build recipes of examples/recipes: CMake's Ninja generators, Meson
        ninja-build meson
        # the compiler launcher's tests: ccache on either side of it
        ccache
        # the compiler round trip and the fuzzer (with its runtime)
        clang libclang-rt-14-dev
        # real sources that the real-code test compiles (C examples)
        zlib1g-dev liblzma-dev
        # other readers of preprocessed C that the reader tests feed
        tcc splint cppcheck
        # fault tests and memory checks: setpriv and setarch, valgrind; the
        # system calls of a run
        util-linux valgrind strace
        # the manual page checks and the Debian package's (lintian)
        groff-base man-db mandoc lintian
        # the Windows build, tested under Wine, its zip and its installer
        g++-mingw-w64-x86-64-posix wine64 zip wixl msitools faketime
        # benchmarks (bench/)
        libbenchmark-dev hyperfine time
    )
    scope=(-DMARKMEND_TESTS=ON -DMARKMEND_BENCHMARKS=ON)
fi

tools/install-missing.sh "${packages[@]}"

if [[ ${1:-} == --demo ]]; then
    build_dir=${BUILD_DIR:-build-demo}
    qt_dir=$(dpkg -L qt6-base-dev | grep '/cmake/Qt6$')
    qt=()
else
    build_dir=${BUILD_DIR:-build}
    # A few minutes the first time, a second once the tree is cached.
    qt_prefix=$(tools/build-qt.sh native)
    qt_dir=$qt_prefix/lib/cmake/Qt6
    qt=(-DCMAKE_PREFIX_PATH="$qt_prefix")
    # The same for MinGW-w64: markmend.exe and its tests under Wine.
    scope+=("-DMARKMEND_MINGW_QT=$(tools/build-qt.sh mingw)")
fi
# A tree configured with the other Qt is configured afresh: CMake keeps the
# Qt it found first.
fresh=()
if [[ -f $build_dir/CMakeCache.txt ]] &&
    ! grep -qxF "Qt6_DIR:PATH=$qt_dir" "$build_dir/CMakeCache.txt"; then
    fresh=(--fresh)
fi
werror=OFF
[[ -n ${CI:-} ]] && werror=ON
cmake "${fresh[@]}" -S . -B "$build_dir" "${qt[@]}" -DMARKMEND_WERROR="$werror" "${scope[@]}" \
    ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
