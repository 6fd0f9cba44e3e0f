#!/bin/bash
# The Windows zip and installer, built twice by tools/build-windows.sh from
# copies of the source at two different paths into build directories of
# different names: both zips and both installers must be the same bytes, the
# zip must hold exactly the package's files in its one top-level folder, the
# installer the same files, and markmend.exe and markmend-cc.exe must import
# nothing but Windows' own DLLs. Then, under Wine, in a prefix of its own:
# an older version installed (msiexec /i ... /qn) and upgraded in place, the
# environment read from the registry (reg query), markmend run by name from
# a new cmd, and everything gone after msiexec /x.
#
#   packages_test.sh <source dir> <static Qt Core for MinGW-w64> <wine64> <wineserver>
set -euo pipefail
source_dir=$1
wine64=$3
wineserver=$4
export MARKMEND_MINGW_QT=$2 SOURCE_DATE_EPOCH=1700000000
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "skipped: $source_dir is no git checkout, whose files the test copies"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of the checkout as they are, changes not yet committed included.
copy_source() {
    mkdir -p "$1"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
        while IFS= read -r -d '' file; do
            [[ -f $source_dir/$file ]] && install -D -m "$(stat -c %a "$source_dir/$file")" \
                "$source_dir/$file" "$1/$file"
        done
}
copy_source "$work/one"
copy_source "$work/a longer/path/two"
first=$("$work/one/tools/build-windows.sh" "$work/one/build-windows" 2>"$work/one.log") ||
    { tail -n 30 "$work/one.log"; exit 1; }
# The second build's msibuild starts late, as on a loaded machine: the
# installer's times must not move with the clock.
mkdir -p "$work/slow"
printf '#!/bin/sh\nsleep 1.5\nexec %s "$@"\n' "$(command -v msibuild)" >"$work/slow/msibuild"
chmod +x "$work/slow/msibuild"
second=$(PATH="$work/slow:$PATH" "$work/a longer/path/two/tools/build-windows.sh" "$work/elsewhere" \
    2>"$work/two.log") || { tail -n 30 "$work/two.log"; exit 1; }
first_msi=$(sed -n 2p <<<"$first")
first=$(sed -n 1p <<<"$first")
second_msi=$(sed -n 2p <<<"$second")
second=$(sed -n 1p <<<"$second")
name=$(basename "$first" .zip)
version=${name#markmend-}
version=${version%-win64}

failed=0
if ! cmp "$first" "$second"; then
    echo "FAIL: the two zips differ"
    failed=1
fi
if ! cmp "$first_msi" "$second_msi"; then
    echo "FAIL: the two installers differ"
    failed=1
fi
[[ $(basename "$first_msi") == "$name.msi" ]] || { echo "FAIL: installer $first_msi"; failed=1; }
files="LICENSE.txt
README.txt
bin/markmend-cc.exe
bin/markmend.exe
lib/locale/markmend_de.qm
lib/locale/markmend_fr.qm
licenses/GCC-runtime-copyright.txt
licenses/GPL-3.txt
licenses/MinGW-w64-runtime-copyright.txt
licenses/Qt-Core-copyright.txt
licenses/Qt-LGPL-3.txt"
if ! diff <(sed "s|^|$name/|" <<<"$files") <(unzip -Z1 "$first"); then
    echo "FAIL: the zip's files differ from the package's (< expected, > found)"
    failed=1
fi
# The installer's files, byte for byte those of the zip.
unzip -q "$first" -d "$work/unzipped"
msiextract -C "$work/extracted" "$first_msi" >/dev/null
if ! diff -r "$work/unzipped/$name" "$work/extracted/Morvik"; then
    echo "FAIL: the installer's files differ from the zip's"
    failed=1
fi
# Every entry at the fixed time, and the texts with Windows line ends.
if unzip -Z -T "$first" | grep -E '^[-d]' | grep -v ' 20231114\.221320 '; then
    echo "FAIL: entries without the time of SOURCE_DATE_EPOCH"
    failed=1
fi
if ! unzip -p "$first" "$name/README.txt" | head -n 1 | grep -q $'\r$'; then
    echo "FAIL: README.txt without CR LF"
    failed=1
fi
system_dlls='^(ADVAPI32|AUTHZ|KERNEL32|msvcrt|NETAPI32|ole32|SHELL32|USER32|USERENV|VERSION|WINMM|WS2_32|api-ms-win-[a-z0-9-]+)\.dll$'
for program in markmend markmend-cc; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$work/unzipped/$name/bin/$program.exe" |
        sed -n 's/^\s*DLL Name: //p')
    if [[ -z $dlls ]] || grep -vE "$system_dlls" <<<"$dlls"; then
        echo "FAIL: $program.exe imports DLLs other than Windows' own (above), or none found"
        failed=1
    fi
done
((failed == 0)) && echo "the same zip and installer from both trees:" \
    "$(sha256sum <"$first" | cut -c 1-16)..., $(sha256sum <"$first_msi" | cut -c 1-16)..."
((failed == 0)) || exit 1

if [[ -z $wine64 || -z $wineserver ]]; then
    echo "installer not tried: wine64 and its wineserver were not found when configuring"
    exit 0
fi
# A prefix of its own, with Wine started as the tests under Wine start it
# (no address randomization, Wine's errors on), MORVIKDIR left to the
# registry.
export WINEPREFIX=$work/wine WINEDEBUG=-all,err+all WINEDLLOVERRIDES=mscoree,mshtml=
unset MORVIKDIR
wine() { setarch -R "$wine64" "$@"; }
trap '"$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$WINEPREFIX"
wine wineboot --init >"$work/boot.log" 2>&1 || { tail -n 20 "$work/boot.log"; exit 1; }
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
installed="$WINEPREFIX/drive_c/Program Files/Morvik"
# A value of the system's environment, or nothing.
system_variable() {
    wine reg query "$environment" /v "$1" 2>/dev/null |
        sed -n "s/^ *$1 *REG_[A-Z_]* *//p" | tr -d '\r'
}
# The entries of Apps & Features named markmend: "version publisher".
entries() {
    wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY/ { if (name == "markmend") print version, publisher; name = version = publisher = "" }
        $1 == "DisplayName" { name = $3 }
        $1 == "DisplayVersion" { version = $3 }
        $1 == "Publisher" { publisher = $3 }
        END { if (name == "markmend") print version, publisher }'
}
# Wine's drive Z: is the root.
windows_path() { echo "Z:${1//\//\\}"; }
check() {
    if [[ $2 != "$3" ]]; then
        printf 'FAIL: %s\n  expected: %s\n  found:    %s\n' "$1" "$3" "$2"
        failed=1
    fi
}
path_before=$(system_variable PATH)
[[ -n $path_before ]] || { echo "FAIL: no PATH in the system environment"; exit 1; }

# An older version of the same files (its readme marked), installed first.
cp -r "$work/unzipped/$name" "$work/older"
echo "the older version" >>"$work/older/README.txt"
older_msi=$("$work/one/tools/build-msi.sh" "$work/older" 0.9.0 "$work/older.msi")
wine msiexec /i "$(windows_path "$older_msi")" /qn
check "Apps & Features after the older install" "$(entries)" "0.9.0 Morvik"

# The upgrade in place.
wine msiexec /i "$(windows_path "$first_msi")" /qn
check "Apps & Features after the upgrade" "$(entries)" "$version Morvik"
check "MORVIKDIR" "$(system_variable MORVIKDIR)" 'C:\Program Files\Morvik\'
check "PATH" "$(system_variable PATH)" "C:\Program Files\Morvik\bin;$path_before"
check "the installed readme" "$(cmp "$installed/README.txt" "$work/unzipped/$name/README.txt" && echo same)" same
check "the installed files" "$(diff -r "$work/unzipped/$name" "$installed" && echo same)" same

# markmend by name from a new cmd, which takes its environment from the
# registry: the French catalogue of the installation is found.
printf '# 1 "a.c" 2\r\n' >"$work/in.i"
(cd "$work" && LANG=fr_FR.UTF-8 wine cmd /c 'markmend in.i out.pp & echo status %ERRORLEVEL%' \
    >"$work/by-name.out" 2>&1) || true
check "markmend by name" "$(tr -d '\r' <"$work/by-name.out")" "status 0"
check "its output" "$(cat -A "$work/out.pp" 2>&1)" '#line 1 "a.c"^M$'
(cd "$work" && LANG=fr_FR.UTF-8 wine cmd /c 'markmend one' >"$work/usage.out" 2>&1) || true
check "its report" "$(head -n 1 "$work/usage.out" | tr -d '\r')" \
    "Morvik markmend - ERREUR FATALE : Nombre d'arguments incorrect :"

# The uninstall leaves nothing behind.
wine msiexec /x "$(windows_path "$first_msi")" /qn
check "Apps & Features after the uninstall" "$(entries)" ""
check "MORVIKDIR after the uninstall" "$(system_variable MORVIKDIR)" ""
check "PATH after the uninstall" "$(system_variable PATH)" "$path_before"
check "the installation folder after the uninstall" "$([[ -e $installed ]] && echo there)" ""
((failed == 0)) && echo "installed, upgraded in place, run by name and uninstalled under Wine"
exit "$failed"
