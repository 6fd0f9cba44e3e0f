#!/bin/bash
# The Windows zip, built twice by tools/build-windows.sh from copies of the
# source at two different paths into build directories of different names:
# both zips must be the same bytes and hold exactly the package's files, and
# markmend.exe and markmend-cc.exe must import nothing but Windows' own DLLs.
#
#   zip_test.sh <source dir> <static Qt Core for MinGW-w64>
set -euo pipefail
source_dir=$1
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
second=$("$work/a longer/path/two/tools/build-windows.sh" "$work/elsewhere" 2>"$work/two.log") ||
    { tail -n 30 "$work/two.log"; exit 1; }

failed=0
if ! cmp "$first" "$second"; then
    echo "FAIL: the two zips differ"
    failed=1
fi
expected="LICENSE.txt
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
if ! diff <(echo "$expected") <(unzip -Z1 "$first"); then
    echo "FAIL: the zip's files differ from the package's (< expected, > found)"
    failed=1
fi
# Every entry at the fixed time, and the texts with Windows line ends.
if unzip -Z -T "$first" | grep -E '^[-d]' | grep -v ' 20231114\.221320 '; then
    echo "FAIL: entries without the time of SOURCE_DATE_EPOCH"
    failed=1
fi
if ! unzip -p "$first" README.txt | head -n 1 | grep -q $'\r$'; then
    echo "FAIL: README.txt without CR LF"
    failed=1
fi
system_dlls='^(ADVAPI32|AUTHZ|KERNEL32|msvcrt|NETAPI32|ole32|SHELL32|USER32|USERENV|VERSION|WINMM|WS2_32|api-ms-win-[a-z0-9-]+)\.dll$'
for program in markmend markmend-cc; do
    unzip -q "$first" "bin/$program.exe" -d "$work/unpacked"
    dlls=$(x86_64-w64-mingw32-objdump -p "$work/unpacked/bin/$program.exe" | sed -n 's/^\s*DLL Name: //p')
    if [[ -z $dlls ]] || grep -vE "$system_dlls" <<<"$dlls"; then
        echo "FAIL: $program.exe imports DLLs other than Windows' own (above), or none found"
        failed=1
    fi
done
((failed == 0)) && echo "the same zip from both trees: $(sha256sum <"$first" | cut -c 1-16)..."
exit "$failed"
