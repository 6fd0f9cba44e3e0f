#!/bin/bash
# Builds a minimal static Qt Core from Debian's qt6-base source and prints its
# installation prefix on standard output (progress goes to standard error).
#
#   tools/build-qt.sh native   for this machine: the program that the package ships
#   tools/build-qt.sh mingw    for 64-bit Windows, with cmake/mingw-w64-x86_64.cmake
#
# The source is the version of the installed qt6-base-dev, so that Debian's
# host tools (moc, lrelease) and the libraries match; apt-get source checks its
# checksums against the archive's signed index. Only Core is built, without
# ICU, glib or zstd, with the bundled pcre2 and double-conversion and, for
# Windows, the bundled zlib, so that the result needs nothing but the C
# library (on Windows, Windows' system DLLs).
#
# The tree is kept in a cache outside the checkout, one folder per source
# version, compiler, target and configuration, so that another clone on the
# same machine takes it at once. Qt's CMake files name their absolute path:
# the tree is used where it was built. MARKMEND_QT_CACHE moves the cache
# (default: ${XDG_CACHE_HOME:-~/.cache}/markmend/qt); MARKMEND_QT_JOBS sets the
# number of compile jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

target=${1:-}
case $target in
native | mingw) ;;
*)
    echo "usage: tools/build-qt.sh native|mingw" >&2
    exit 64
    ;;
esac

log() { echo "build-qt: $*" >&2; }

as_root=()
((EUID == 0)) || as_root=(sudo)
apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# What the build needs: Debian's Qt for its host tools and version, the
# source package tools, CMake and Ninja, the target's compilers, and for this
# machine Debian's zlib.
packages=(qt6-base-dev dpkg-dev cmake ninja-build g++ xz-utils)
[[ $target == native ]] && packages+=(zlib1g-dev)
[[ $target == mingw ]] && packages+=(g++-mingw-w64-x86-64-posix)
tools/install-missing.sh "${packages[@]}"

version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)

# The configuration; any change to it gives a new cache folder.
options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
)
for feature in gui widgets network sql dbus testlib concurrent xml printsupport \
    icu glib zstd system_zlib system_pcre2 system_doubleconversion; do
    value=OFF
    # For this machine Debian's own zlib's headers, for Qt's configure alone:
    # a Debian package must not carry a copy of zlib, and the Qt Core for
    # this machine calls none (below). Windows has none, so Qt's copy serves
    # there.
    [[ $target == native && $feature == system_zlib ]] && value=ON
    options+=("-DFEATURE_$feature=$value")
done
# For this machine neither libm nor zlib: loading each costs every run of
# the package's program some 0.06 to 0.15 ms, up to a tenth of a small
# file's. Qt Core calls libm for the easing curves (off, with the animations
# that need them), for sqrt and round, which GCC computes inline where errno
# and floating-point traps need not be kept, and for one pow in the ISO time
# parser (see qt_source_edits); zlib for compressed resources and
# qUncompress (QT_NO_COMPRESS) and the MIME database, which markmend does
# not use either.
library_free=(-DFEATURE_easingcurve=OFF -DFEATURE_animation=OFF -DFEATURE_mimetype=OFF
    "-DCMAKE_CXX_FLAGS=-fno-math-errno -fno-trapping-math -DQT_NO_COMPRESS")
# The edits to the source, as sed expressions on a file each; the build
# fails if one no longer matches. QTime's ISO parser scales the fraction
# of a second by 0.1 to the power of its digits: libgcc's powi does it by
# multiplication, without libm. double-conversion lowers the letters of
# "inf" and "nan" with the classic locale's ctype, the one use of
# std::locale in the program: it pulled in the C++ library's locales, 39
# symbols more for the dynamic loader and their set-up at each start (0.1
# ms of a small file's run); in the classic locale lowering is A to Z alone.
# On ELF Qt asks the processor for its features (three CPUIDs) and makes
# the QHash seed (RDSEED) in static constructors at every start, before
# main; in a virtual machine each CPUID traps into the host, some 12
# microseconds in all. Built as Qt builds them where it has no constructor
# priorities, both are made at their first use instead, which markmend's
# runs never reach.
qt_source_edits=()
case $target in
native)
    compiler=(g++)
    options+=("${library_free[@]}")
    qt_source_edits+=(
        'src/corelib/time/qdatetime.cpp'
        's/std::pow(0\.1, tail\.size())/__builtin_powi(0.1, int(tail.size()))/'
        'src/3rdparty/double-conversion/double-conversion/string-to-double.cc'
        '/static const std::ctype<char>& cType =/,/return cType.tolower(ch);/c\  return ch >= '"'A'"' \&\& ch <= '"'Z'"' ? static_cast<char>(ch - '"'A'"' + '"'a'"') : ch;'
        'src/corelib/global/qglobal_p.h'
        's/^#elif defined(Q_OS_WIN) || defined(Q_OF_ELF)$/#elif defined(Q_OS_WIN)/'
    )
    ;;
mingw)
    compiler=(x86_64-w64-mingw32-g++-posix)
    # Debian's own moc, rcc and friends serve the cross build.
    options+=(
        "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake"
        -DQT_HOST_PATH=/usr
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    )
    ;;
esac

# The toolchain file's contents, not its path, belong to the key: two clones
# at different paths share one tree.
toolchain_text=
[[ $target == mingw ]] && toolchain_text=$(cat "$root/cmake/mingw-w64-x86_64.cmake")
key_text=$(
    printf '%s\n' "$version" "$target" "$("${compiler[@]}" --version | head -n 1)" \
        "$(cmake --version | head -n 1)" "${options[@]}" "${qt_source_edits[@]}" "$toolchain_text" |
        sed "s|$root|<checkout>|g"
)
key=$(printf '%s' "$key_text" | sha256sum | cut -c 1-12)

cache=${MARKMEND_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/markmend/qt}
prefix=$cache/qt6-core-${version//[^A-Za-z0-9.+-]/_}-$target-$key
mkdir -p "$cache"

# One build of a tree at a time; whoever waits takes the finished tree.
exec 9>"$prefix.lock"
flock 9
if [[ -f $prefix/.markmend-complete ]]; then
    log "cached: $prefix"
    echo "$prefix"
    exit 0
fi

# The archive's source packages: a deb-src entry beside each deb entry in
# use, derived from the sources files that are already there.
if ! apt-get source --print-uris --only-source qt6-base="$version" >/dev/null 2>&1; then
    log "adding deb-src entries for the archives in use"
    sources=/etc/apt/sources.list.d/markmend-deb-src.sources
    tmp_sources=$(mktemp)
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file && $file != "$sources" ]] || continue
        # Each deb822 stanza whose Types has deb, with Types: deb-src.
        awk 'BEGIN { RS = ""; ORS = "\n\n"; FS = "\n" }
             { deb = 0; out = ""
               for (i = 1; i <= NF; i++) {
                   line = $i
                   if (line ~ /^Types:/) {
                       if (line ~ /[: ]deb( |$)/) deb = 1
                       line = "Types: deb-src"
                   }
                   out = out (i > 1 ? "\n" : "") line
               }
               if (deb) print out }' \
            "$file" >>"$tmp_sources"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        # One-line entries: deb [options] URI suite components.
        sed -n 's/^[[:space:]]*deb[[:space:]]\+\(.*\)$/deb-src \1/p' /etc/apt/sources.list |
            grep -v '^#' >"$tmp_sources.list" || true
        [[ -s $tmp_sources.list ]] &&
            "${as_root[@]}" install -m 644 "$tmp_sources.list" /etc/apt/sources.list.d/markmend-deb-src.list
        rm -f "$tmp_sources.list"
    fi
    [[ -s $tmp_sources ]] && "${as_root[@]}" install -m 644 "$tmp_sources" "$sources"
    rm -f "$tmp_sources"
    apt_get update -qq
fi

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$SECONDS
log "fetching qt6-base $version into $work"
(cd "$work" && apt-get source -qq --only-source qt6-base="$version" >&2)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[[ -n $source_dir ]] || {
    log "apt-get source gave no source tree"
    exit 1
}

for ((i = 0; i < ${#qt_source_edits[@]}; i += 2)); do
    file=$source_dir/${qt_source_edits[i]}
    before=$(sha256sum <"$file")
    sed -i "${qt_source_edits[i + 1]}" "$file"
    [[ $(sha256sum <"$file") != "$before" ]] || {
        log "the edit ${qt_source_edits[i + 1]} matches nothing in ${qt_source_edits[i]}"
        exit 1
    }
done

log "configuring for $target"
rm -rf "$prefix"
cmake -S "$source_dir" -B "$work/build" -G Ninja \
    "-DCMAKE_INSTALL_PREFIX=$prefix" "${options[@]}" >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    exit 1
}
jobs=${MARKMEND_QT_JOBS:-$(nproc)}
log "building ($jobs jobs)"
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    exit 1
}
cmake --install "$work/build" >"$work/install.log" 2>&1 || {
    tail -n 40 "$work/install.log" >&2
    exit 1
}
# What the tree is, for whoever finds it in the cache.
printf '%s\n' "$key_text" >"$prefix/.markmend-key"
touch "$prefix/.markmend-complete"
log "built in $((SECONDS - started)) s: $prefix"
echo "$prefix"
