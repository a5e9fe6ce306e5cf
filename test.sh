#!/usr/bin/env bash
# Sets up, builds and runs the tests. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$PWD/$BUILD_DIR" ;; esac
# The configure's output only when it fails.
if ! configure_log=$(cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-} 2>&1); then
  printf '%s\n' "$configure_log" >&2
  echo "test.sh: the configure failed" >&2
  exit 1
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
cd "$BUILD_DIR"
# Sanitizer builds: leaks inside system libraries (fontconfig) are not ours.
export LSAN_OPTIONS="suppressions=$OLDPWD/tests/lsan.supp:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
