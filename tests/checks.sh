# Sourced by the shell tests that make many checks and report every failure:
# fail MESSAGE counts one and says which; the test ends with
# `((failures == 0)) || exit 1`.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
