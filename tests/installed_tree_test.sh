#!/bin/bash
# Lays out markmend's installation tree the way a user gets it, then runs the
# markmend in it with MORVIKDIR at the tree's prefix, in English, French and
# German.
#
#   installed_tree_test.sh install <build dir>   cmake --install into a scratch prefix
#   installed_tree_test.sh package <build dir>   cpack -G DEB, then dpkg-deb -x of the
#                                                package (nothing is installed on the machine)
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

case $mode in
install)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    ;;
package)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
        >"$work/cpack.log" || { cat "$work/cpack.log" >&2; exit 1; }
    debs=("$work"/package/*.deb)
    ((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || { fail "not one .deb: ${debs[*]}"; exit 1; }
    deb=${debs[0]}
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libqt6core6* ]] || fail "Depends does not name Debian's Qt 6 Core: $depends"
    dpkg-deb -x "$deb" "$work/root"
    prefix=$work/root/opt/morvik
    # The whole tree lies under the one prefix.
    outside=$(cd "$work/root" && find . -mindepth 1 ! -path ./opt ! -path ./opt/morvik ! -path './opt/morvik/*')
    [[ -z $outside ]] || fail "outside /opt/morvik: $outside"
    ;;
*)
    echo "usage: $0 install|package <build dir>" >&2
    exit 2
    ;;
esac

for file in bin/markmend lib/locale/markmend_fr.qm lib/locale/markmend_de.qm \
    share/man/man1/markmend.1; do
    [[ -f $prefix/$file ]] || fail "missing $file"
done
[[ -x $prefix/bin/markmend ]] || fail "bin/markmend is not executable"
cmp -s "$prefix/share/man/man1/markmend.1" "$source_dir/doc/markmend.1" ||
    fail "the manual page differs from doc/markmend.1"
for language in fr de; do
    cmp -s "$prefix/lib/locale/markmend_$language.qm" "$build/stage/lib/locale/markmend_$language.qm" ||
        fail "markmend_$language.qm differs from the build's"
done

# check DESCRIPTION STATUS STDOUT STDERR STDIN LANG ARGS...: runs the tree's
# markmend in $work/run with nothing from this environment but PATH.
check() {
    local description=$1 status=$2 out=$3 err=$4 input=$5 lang=$6
    shift 6
    mkdir -p "$work/run"
    local actual_status=0
    printf '%s' "$input" | (cd "$work/run" && env -i PATH=/usr/bin:/bin MORVIKDIR="$prefix" \
        LANG="$lang" "$prefix/bin/markmend" "$@" >"$work/out" 2>"$work/err") || actual_status=$?
    [[ $actual_status == "$status" ]] || fail "$description: status $actual_status, not $status"
    [[ $(cat "$work/out"; echo .) == "$out." ]] || fail "$description: stdout $(od -c "$work/out")"
    [[ $(cat "$work/err"; echo .) == "$err." ]] || fail "$description: stderr $(od -c "$work/err")"
}

markers=$'# 12 "file.c" 1 3\nint x;\n# 13 "file.c"\n'
rewritten=$'#line 12 "file.c"\nint x;\n#line 13 "file.c"\n'
check "English filter" 0 "$rewritten" "" "$markers" C
check "French filter" 0 "$rewritten" "" "$markers" fr_FR.UTF-8
check "English argument report" 7 "" \
    $'Morvik markmend - FATAL ERROR: Bad number of arguments :\n\t   none for stdin/stdout,\n\tor two for <input>/<output>\n' \
    "" C one
check "French argument report" 7 "" \
    $'Morvik markmend - ERREUR FATALE : Nombre d\'arguments incorrect :\n\t   aucun pour stdin/stdout,\n\tou deux pour <entrée>/<sortie>\n' \
    "" fr_FR.UTF-8 one
check "German file report" 7 "" \
    $'Morvik markmend - SCHWERER FEHLER: Datei missing.c kann nicht geöffnet werden\n' \
    "" de_DE.UTF-8 missing.c out.i

printf '%s' "$markers" >"$work/run/in.i"
check "French run on files" 0 "" "" "" fr_FR.UTF-8 in.i out.i
[[ $(cat "$work/run/out.i") == "${rewritten%$'\n'}" ]] || fail "out.i: $(od -c "$work/run/out.i")"

if ((failures)); then
    echo "$failures check(s) of the $mode tree failed" >&2
    exit 1
fi
echo "the $mode tree under $prefix serves"
