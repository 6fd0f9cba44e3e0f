#!/bin/bash
# Builds markmend's Windows installer from a tree laid out as the zip holds
# it (bin/, lib/locale/, the texts and licences), with wixl from
# packaging/windows/markmend.wxs; prints the installer's path.
#
#   tools/build-msi.sh <tree> <version> <output.msi>
#
# wixl has no Environment element: the table that puts MORVIKDIR and the
# bin folder on the system's PATH (packaging/windows/Environment.idt) is
# imported afterwards with msibuild. One source gives one installer: the
# product code is made from the version, the package code from the version
# and every byte that goes in, and the summary's times are
# SOURCE_DATE_EPOCH's (default: the last commit's), under faketime with its
# clock stopped (-f), since wixl and msibuild stamp the time of day: a clock
# that ran on from that time gave a later second to a build that took longer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(realpath "$1")
version=$2
output=$(realpath -m "$3")

"$root/tools/install-missing.sh" wixl msitools faketime

# A GUID from the SHA-256 of standard input, in the form of a name-based
# UUID (version 5 and the RFC 4122 variant), in capitals as MSI writes them.
guid_of_input() {
    local hex
    hex=$(sha256sum | cut -c 1-32)
    hex=${hex:0:12}5${hex:13:3}$(printf '%x' $((0x${hex:16:1} & 0x3 | 0x8)))${hex:17:15}
    echo "{${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}}" | tr a-f A-F
}

wxs=$root/packaging/windows/markmend.wxs
environment=$root/packaging/windows/Environment.idt
product_code=$(echo "markmend product $version" | guid_of_input)
package_code=$({
    echo "markmend package $version"
    cat "$wxs" "$environment"
    (cd "$tree" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum)
} | guid_of_input)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
at=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')

rm -f "$output"
(cd "$tree" && TZ=UTC faketime -f "$at" wixl -a x64 -D "Version=$version" \
    -D "ProductCode=$product_code" -o "$output" "$wxs")
(cd "$(dirname "$environment")" && TZ=UTC faketime -f "$at" msibuild "$output" -i "$(basename "$environment")")
TZ=UTC faketime -f "$at" msibuild "$output" -s "markmend $version for 64-bit Windows" Morvik \
    "x64;1033" "$package_code"
echo "$output"
