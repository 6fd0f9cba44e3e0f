#!/bin/bash
# Installs what is missing, builds markmend with its tests and runs the suite
# against the program that the package ships (build/, a static Qt Core of the
# project's own); then the demo's quick build against Debian's shared Qt
# (build-demo/) runs the end-to-end table and the translation tests too.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
build_dir=${BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"

echo "== the demo's build, against Debian's shared Qt: end-to-end and translation tests"
demo_dir=${DEMO_BUILD_DIR:-build-demo}
BUILD_DIR=$demo_dir tools/setup.sh --demo >/dev/null
# Only these tests of the suite are built there; the demo's next run turns
# them off again.
cmake -S . -B "$demo_dir" -DMARKMEND_TESTS=ON >/dev/null
cmake --build "$demo_dir" -j "$(nproc)" --target e2e_test markmend_translations_test >/dev/null
ctest --test-dir "$demo_dir" --output-on-failure --no-tests=error -j "$(nproc)" -R '^(cases/e2e_test|e2e|translations)\.'
