# Sourced by the tests that build a checkout twice, at two paths, and compare
# what comes out.

# need_checkout SOURCE PROGRAM...: ends the test as skipped (status 0, with
# a line that says why) where a program is missing or SOURCE is no git
# checkout, whose files could then not be listed.
need_checkout() {
    local source=$1 program
    shift
    for program in git "$@"; do
        if ! command -v "$program" >/dev/null; then
            echo "SKIP: $program is missing"
            exit 0
        fi
    done
    if ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
        echo "SKIP: $source is no git checkout; its files cannot be listed"
        exit 0
    fi
}

# cached BUILD NAME: the value of NAME in the build's CMake cache.
cached() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# copy_checkout SOURCE DEST: the files of the source tree at SOURCE (as git
# lists them, changes not yet committed included) copied into DEST.
copy_checkout() {
    local source=$1 dest=$2
    mkdir -p "$dest"
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$dest"
}

# in_both_trees SOURCE STEP TREE...: copies the checkout at SOURCE into each
# TREE and runs STEP TREE in all of them at once, each with its output in
# TREE/log; where one fails, the test ends (status 1) with the end of its log.
in_both_trees() {
    local source=$1 step=$2 tree i status=0
    shift 2
    local trees=("$@") pids=()
    for tree in "${trees[@]}"; do
        copy_checkout "$source" "$tree"
        "$step" "$tree" >"$tree/log" 2>&1 &
        pids+=($!)
    done
    for i in "${!trees[@]}"; do
        wait "${pids[$i]}" || {
            echo "FAIL: $step ${trees[$i]} failed: $(tail -n 20 "${trees[$i]}/log")" >&2
            status=1
        }
    done
    ((status == 0)) || exit 1
}
