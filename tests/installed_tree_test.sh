#!/bin/bash
# Lays out markmend's installation tree the way a user gets it, then runs the
# markmend in it with MORVIKDIR at the tree's prefix, in English, French and
# German.
#
#   installed_tree_test.sh install <build dir>   cmake --install into a scratch prefix
#   installed_tree_test.sh package <build dir>   cpack -G DEB, then dpkg-deb -x of the
#                                                package (nothing is installed on the
#                                                machine); the package's files for the
#                                                system, and lintian's verdict
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=checks.sh
. "$source_dir/tests/checks.sh"
# expect_files ROOT PATH...: the files and links below ROOT are exactly these.
expect_files() {
    local root=$1
    shift
    local actual expected
    actual=$(cd "$root" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
    expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
    [[ $actual == "$expected" ]] ||
        fail "files below $root:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
}

# check_package_files DEB ROOT: what the package gives the system besides the
# tree, in the unpacked ROOT, and lintian's verdict on DEB.
check_package_files() {
    local deb=$1 root=$2
    local description version
    description=$(dpkg-deb -f "$deb" Description)
    [[ $description == *'# 12 "file.c" 1 3'* && $description == *'#line 12 "file.c"'* ]] ||
        fail "the description does not show the marker as it is: $description"
    for place in /opt/morvik /usr/bin/markmend /usr/bin/markmend-cc /etc/profile.d/markmend.sh MORVIKDIR=/opt/morvik; do
        [[ $description == *"$place"* ]] || fail "the description never names $place"
    done

    # The manual pages where man finds them, compressed as Debian does.
    local page name
    for name in markmend markmend-cc; do
        page=$root/usr/share/man/man1/$name.1.gz
        cmp -s <(gzip -dc "$page") "$source_dir/doc/$name.1" || fail "$name.1.gz is not doc/$name.1"
        cmp -s "$page" <(gzip -9nc "$source_dir/doc/$name.1") ||
            fail "$name.1.gz is not compressed with gzip -9n"
        [[ $(man --manpath="$root/usr/share/man" -w "$name" 2>&1) == "$page" ]] ||
            fail "man does not find $name in /usr/share/man: $(man --manpath="$root/usr/share/man" -w "$name" 2>&1)"
    done

    # The login shell's MORVIKDIR: set and exported where it is unset or
    # empty, an explicit value kept; in sh (dash) and bash alike.
    local profile=$root/etc/profile.d/markmend.sh shell value want got
    [[ $(dpkg-deb -I "$deb" conffiles) == /etc/profile.d/markmend.sh ]] ||
        fail "/etc/profile.d/markmend.sh is not the package's one conffile"
    local -a given
    for shell in sh bash; do
        for value in unset "" /elsewhere; do
            given=() want=/opt/morvik
            [[ $value == unset ]] || given=(MORVIKDIR="$value")
            [[ -z $value || $value == unset ]] || want=$value
            got=$(env -i "${given[@]}" "$shell" -c '. "$1" && exec sh -c '\''printf %s "$MORVIKDIR"'\' \
                "$shell" "$profile")
            [[ $got == "$want" ]] || fail "$shell with MORVIKDIR $value: the profile script gives '$got', not '$want'"
        done
    done

    # The licence of LICENSE in the machine-readable copyright file, and the
    # changelog of the packaged version.
    local copyright=$root/usr/share/doc/markmend/copyright
    head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
        fail "the copyright file is not in the machine-readable format"
    grep -qx 'Copyright: 2026 The markmend authors' "$copyright" || fail "the copyright file names no holder"
    grep -qx 'Copyright (c) 2026 The markmend authors' "$source_dir/LICENSE" || fail "LICENSE names no holder"
    # The stand-alone licence paragraph, without its one-blank indent.
    cmp -s <(awk 'text { print } !previous && $0 == "License: Expat" { text = 1 } { previous = $0 }' \
        "$copyright" | sed 's/^ //; s/^\.$//') \
        <(tail -n +5 "$source_dir/LICENSE") || fail "the copyright file's licence text is not that of LICENSE"
    # What the program carries besides markmend's code: Qt Core under the
    # LGPL-3 with where its source is, and every licence that a Files
    # paragraph names (each of "A or B") has its text there or in a
    # paragraph of its own.
    local qt_source
    qt_source=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    grep -qx 'Files: qt6-base/\*' "$copyright" && grep -qF "apt-get source qt6-base=$qt_source" "$copyright" ||
        fail "the copyright file does not say where the source of Qt Core $qt_source is"
    local licence
    while read -r licence; do
        grep -qxF "License: $licence" <(awk 'BEGIN { RS = ""; FS = "\n" } $1 ~ /^License:/ { print $1 }' "$copyright") ||
            fail "the copyright file names the licence $licence without its text"
    done < <(awk 'BEGIN { RS = ""; FS = "\n" } $1 ~ /^Files:/ {
        for (i = 2; i <= NF; i++) if ($i ~ /^License:/ && (i == NF || $(i + 1) !~ /^ /)) {
            sub(/^License: /, "", $i); gsub(/ or /, "\n", $i); print $i } }' "$copyright" | sort -u)
    version=$(dpkg-deb -f "$deb" Version)
    cmp -s <(gzip -dc "$root/usr/share/doc/markmend/changelog.gz") "$source_dir/packaging/debian/changelog" ||
        fail "changelog.gz is not packaging/debian/changelog"
    gzip -dc "$root/usr/share/doc/markmend/changelog.gz" | head -n 1 | grep -q "^markmend ($version) " ||
        fail "the changelog's newest entry is not version $version"

    # lintian: no error or warning but the one that the package's overrides
    # file explains, and that one is indeed overridden.
    if ! command -v lintian >/dev/null; then
        echo "SKIP: lintian is missing (tools/setup.sh installs it); the package was not linted"
        return
    fi
    local verdict status=0
    verdict=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
    grep -E '^[EW]: ' <<<"$verdict" && fail "lintian reports errors or warnings"
    ((status == 0)) || fail "lintian ended with status $status: $verdict"
    # Two of lintian's notes matter too: sections that dh_strip removes, and,
    # in a hardened build (not a sanitizer's), flags that dpkg-buildflags adds.
    local notes='binary-has-unneeded-section'
    grep -q '^MARKMEND_HARDENING:BOOL=ON$' "$build/CMakeCache.txt" &&
        ! grep -q '^MARKMEND_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" && notes+='|hardening-'
    grep -E "^I: markmend: ($notes)" <<<"$verdict" && fail "lintian notes what Debian's build would not leave"
    # Shown, the overridden tags count as errors for the status: only the
    # output is read here.
    verdict=$(lintian --show-overrides "$deb" 2>&1) || true
    grep -q '^O: markmend: dir-or-file-in-opt ' <<<"$verdict" ||
        fail "lintian does not show dir-or-file-in-opt as overridden: $verdict"
    echo "lintian: no error or warning; dir-or-file-in-opt overridden $(grep -c "^O: " <<<"$verdict") times"
}

markmend_files=(bin/markmend bin/markmend-cc lib/locale/markmend_de.qm lib/locale/markmend_fr.qm)
static_runtime=0
grep -q '^MARKMEND_STATIC_RUNTIME:BOOL=ON$' "$build/CMakeCache.txt" && static_runtime=1
# A fully static build's install tree is the static tarball's: its programs
# link no library at all, and its readme, licence and notices are there.
fully_static=0
grep -q '^MARKMEND_FULLY_STATIC:BOOL=ON$' "$build/CMakeCache.txt" && fully_static=1
tarball_files=()
((fully_static)) && tarball_files=(LICENSE README licenses/GCC-runtime-copyright.txt
    licenses/GPL-3.txt licenses/Qt-Core-copyright.txt licenses/Qt-LGPL-3.txt
    licenses/glibc-LGPL-2.1.txt licenses/glibc-copyright.txt)
case $mode in
install)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    for program in markmend markmend-cc; do
        cmp -s "$prefix/bin/$program" "$build/stage/bin/$program" || fail "bin/$program is not the build's program"
        cmp -s "$prefix/share/man/man1/$program.1" "$source_dir/doc/$program.1" ||
            fail "the manual page differs from doc/$program.1"
    done
    expect_files "$prefix" "${markmend_files[@]}" share/man/man1/markmend.1 share/man/man1/markmend-cc.1 \
        "${tarball_files[@]}"
    markmend=$prefix/bin/markmend
    launcher=$prefix/bin/markmend-cc
    ;;
package)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
        >"$work/cpack.log" || { cat "$work/cpack.log" >&2; exit 1; }
    debs=("$work"/package/*.deb)
    ((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || { fail "not one .deb: ${debs[*]}"; exit 1; }
    deb=${debs[0]}
    # The program carries Qt Core and (but in sanitizer builds) the C++
    # runtime: no dependency on them, and Built-Using names the source of the
    # Qt Core inside, which is that of the installed qt6-base-dev
    # (tools/build-qt.sh builds from it).
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libc6* && $depends != *qt6* ]] || fail "Depends names Qt: $depends"
    if ((static_runtime)); then
        [[ $depends != *libstdc++* && $depends != *libgcc* ]] ||
            fail "Depends names the C++ runtime: $depends"
    fi
    qt_source=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    built_using=$(dpkg-deb -f "$deb" Built-Using)
    [[ $built_using == "qt6-base (= $qt_source)" ]] ||
        fail "Built-Using is '$built_using', not 'qt6-base (= $qt_source)'"
    root=$work/root
    dpkg-deb -x "$deb" "$root"
    prefix=$root/opt/morvik
    expect_files "$root" "${markmend_files[@]/#/opt/morvik/}" usr/bin/markmend usr/bin/markmend-cc \
        usr/share/man/man1/markmend.1.gz usr/share/man/man1/markmend-cc.1.gz etc/profile.d/markmend.sh \
        usr/share/doc/markmend/copyright usr/share/doc/markmend/changelog.gz \
        usr/share/lintian/overrides/markmend
    check_package_files "$deb" "$root"

    # The package's command: a /bin/sh script that runs the program under
    # /opt/morvik. Run here as a user runs it, by name on PATH, from a copy
    # whose paths lead into the unpacked tree instead.
    wrapper=$root/usr/bin/markmend
    [[ -f $wrapper && ! -L $wrapper && $(stat -c %a "$wrapper") == 755 ]] ||
        fail "/usr/bin/markmend is no executable file: $(ls -l "$wrapper")"
    [[ $(head -n 1 "$wrapper") == '#!/bin/sh' ]] || fail "/usr/bin/markmend is no /bin/sh script"
    grep -qx '    MORVIKDIR=/opt/morvik' "$wrapper" && grep -qx 'exec /opt/morvik/bin/markmend "$@"' "$wrapper" ||
        fail "/usr/bin/markmend neither sets MORVIKDIR=/opt/morvik nor runs /opt/morvik/bin/markmend: $(cat "$wrapper")"
    mkdir "$work/usr-bin"
    sed "s|/opt/morvik|$prefix|g" "$wrapper" >"$work/usr-bin/markmend"
    chmod 755 "$work/usr-bin/markmend"
    markmend=markmend
    # The launcher's command: a link to the program in the tree.
    [[ $(readlink "$root/usr/bin/markmend-cc") == /opt/morvik/bin/markmend-cc ]] ||
        fail "/usr/bin/markmend-cc is no link to /opt/morvik/bin/markmend-cc: $(ls -l "$root/usr/bin/markmend-cc")"
    ln -s "$prefix/bin/markmend-cc" "$work/usr-bin/markmend-cc"
    launcher=markmend-cc
    ;;
*)
    echo "usage: $0 install|package <build dir>" >&2
    exit 2
    ;;
esac

[[ -x $prefix/bin/markmend && -x $prefix/bin/markmend-cc ]] || fail "bin/markmend or bin/markmend-cc is not executable"
# The program links the static Qt Core and C++ runtime of the build: it
# loads the C library alone, nothing of Qt, ICU, glib, zlib, libm or
# libstdc++; in a
# fully static build, nothing.
if ((fully_static)); then
    for program in markmend markmend-cc; do
        readelf -d "$prefix/bin/$program" | grep -q '(NEEDED)' &&
            fail "bin/$program needs libraries: $(readelf -d "$prefix/bin/$program" | grep '(NEEDED)')"
        file -b "$prefix/bin/$program" | grep -q 'statically linked' ||
            fail "bin/$program is not statically linked: $(file -b "$prefix/bin/$program")"
    done
elif ((static_runtime)); then
    needed=$(readelf -d "$prefix/bin/markmend" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' ')
    [[ $needed == "ld-linux-x86-64.so.2 libc.so.6 " || $needed == "libc.so.6 " ]] ||
        fail "bin/markmend needs the libraries $needed"
fi
for language in fr de; do
    cmp -s "$prefix/lib/locale/markmend_$language.qm" "$build/stage/lib/locale/markmend_$language.qm" ||
        fail "markmend_$language.qm differs from the build's"
done

# check DESCRIPTION STATUS STDOUT STDERR STDIN LANG ARGS...: runs the tree's
# markmend in $work/run with nothing from this environment but PATH (which
# leads to the package's /usr/bin/markmend in package mode) and what
# "given" holds, through what "launch" holds.
given=(MORVIKDIR="$prefix")
launch=("$markmend")
check() {
    local description=$1 status=$2 out=$3 err=$4 input=$5 lang=$6
    shift 6
    mkdir -p "$work/run"
    local actual_status=0
    printf '%s' "$input" | (cd "$work/run" && env -i PATH="$work/usr-bin:/usr/bin:/bin" "${given[@]}" \
        LANG="$lang" "${launch[@]}" "$@" >"$work/out" 2>"$work/err") || actual_status=$?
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

# The launcher by its command, with nothing set: markmend beside it, given
# its tree, makes the .pp of a compile; a failing markmend (a MORVIKDIR set
# to nowhere) fails it, in the user's language, with no object and no .pp.
printf '#include <stdio.h>\nint main(void) { puts(__FILE__); }\n' >"$work/run/x.c"
given=()
launch=("$launcher")
check "the launcher" 0 "" "" "" fr_FR.UTF-8 gcc -c x.c -o x.o
grep -qx '#line 1 "x.c"' "$work/run/x.o.pp" && [[ -f $work/run/x.o ]] ||
    fail "the launcher made no x.o.pp beside x.o: $(ls "$work/run")"
given=(MORVIKDIR="$work/nowhere")
check "the launcher with a failing markmend" 1 "" \
    "Fatal Error: directory doesn't exist '$work/nowhere/lib/locale'"$'\n'"Morvik markmend-cc - FATAL ERROR: Cannot make x.o.pp: markmend ended with status 1"$'\n' \
    "" fr_FR.UTF-8 gcc -c x.c -o x.o
[[ ! -e $work/run/x.o && ! -e $work/run/x.o.pp ]] || fail "a failing markmend left x.o or x.o.pp"
given=(MORVIKDIR="$prefix")
launch=("$markmend")

if [[ $mode == package ]]; then
    # /usr/bin/markmend in every shell, login or not: MORVIKDIR unset or
    # empty becomes the package's tree (whose French catalogue then speaks),
    # a value set before is kept (here a tree without catalogues, so English,
    # and one that does not exist).
    other=$work/other
    mkdir -p "$other/lib/locale"
    french_report=$'Morvik markmend - ERREUR FATALE : Nombre d\'arguments incorrect :\n\t   aucun pour stdin/stdout,\n\tou deux pour <entrée>/<sortie>\n'
    english_report=$'Morvik markmend - FATAL ERROR: Bad number of arguments :\n\t   none for stdin/stdout,\n\tor two for <input>/<output>\n'
    for shell in sh bash; do
        # bash -c and sh -c read no profile: the script alone sets MORVIKDIR.
        launch=("$shell" -c 'markmend "$@"' "$shell")
        for value in unset "" "$other" "$work/nowhere"; do
            given=()
            [[ $value == unset ]] || given=(MORVIKDIR="$value")
            what="$shell -c with MORVIKDIR ${value:-empty}"
            case $value in
            unset | "")
                check "$what: filter" 0 "$rewritten" "" "$markers" fr_FR.UTF-8
                check "$what: report" 7 "" "$french_report" "" fr_FR.UTF-8 one
                ;;
            "$other")
                check "$what: filter" 0 "$rewritten" "" "$markers" fr_FR.UTF-8
                check "$what: report" 7 "" "$english_report" "" fr_FR.UTF-8 one
                ;;
            *)
                check "$what: filter" 1 "" "Fatal Error: directory doesn't exist '$value/lib/locale'"$'\n' \
                    "$markers" C
                ;;
            esac
        done
    done
    given=()
    launch=(sh -c 'markmend "$@"' sh)
    printf '%s' "$markers" >"$work/run/in put.i"
    check "arguments with blanks through the script" 0 "" "" "" C "in put.i" "out put.i"
    [[ $(cat "$work/run/out put.i") == "${rewritten%$'\n'}" ]] || fail "out put.i: $(od -c "$work/run/out put.i")"
    # The program itself still needs MORVIKDIR.
    launch=("$prefix/bin/markmend")
    check "the program without the script" 1 "" $'Fatal Error: please setup MORVIKDIR environment variable.\n' \
        "$markers" C

    # Signals reach the program, which the script's exec left in its
    # process: a crash is status 9 with its report, and a closed pipe ends
    # it by SIGPIPE.
    mkfifo "$work/fifo"
    env -i PATH="$work/usr-bin:/usr/bin:/bin" sh -c 'exec markmend' <"$work/fifo" >"$work/out" 2>"$work/err" &
    pid=$!
    exec 3>"$work/fifo"
    printf '%s' "$markers" >&3
    # Until the program (not the shell, not the script) waits in read(2) on
    # standard input.
    for ((tries = 0; tries < 3000; tries++)); do
        [[ $(readlink "/proc/$pid/exe") == "$prefix/bin/markmend" ]] &&
            read -r call descriptor _ <"/proc/$pid/syscall" && [[ $call == 0 && $descriptor == 0x0 ]] && break
        sleep 0.01
    done
    kill -SEGV "$pid"
    exec 3>&-
    status=0
    wait "$pid" || status=$?
    [[ $status == 9 && $(cat "$work/err") == 'Morvik markmend - INTERNAL ERROR: Please, contact your support' ]] ||
        fail "a crash through the script: status $status, stderr $(od -c "$work/err")"
    for ((line = 0; line < 20000; line++)); do printf '%s' "$markers"; done >"$work/many.i"
    statuses=$(env -i PATH="$work/usr-bin:/usr/bin:/bin" bash -c \
        'markmend < "$1" | head -c 1 >/dev/null; echo "${PIPESTATUS[@]}"' bash "$work/many.i")
    [[ $statuses == "141 0" ]] || fail "a closed pipe through the script: statuses $statuses, not 141 (SIGPIPE) 0"
fi

if ((failures)); then
    echo "$failures check(s) of the $mode tree failed" >&2
    exit 1
fi
echo "the $mode tree under $prefix serves"
