#!/usr/bin/env bash
# Installs what the tests need, builds stowpak and runs every test (library,
# command line, the installed tree, and the window under a virtual X server).
#   scripts/test.sh            normal build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"
OPTS=(-DSTOWPAK_SANITIZE=OFF -DSTOWPAK_DEMO=ON -DSTOWPAK_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  BUILD="$ROOT/build-asan"
  OPTS=(-DSTOWPAK_SANITIZE=ON -DSTOWPAK_DEMO=ON -DSTOWPAK_BUILD_TESTS=ON -DSTOWPAK_BENCH=OFF)
  export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
fi
"$ROOT/scripts/deps.sh" test
"$ROOT/scripts/build.sh" "$BUILD" "${OPTS[@]}"
cd "$BUILD"
# A run that finds no test has not tested anything: that is a failure.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --no-tests=error -j2
else
  ctest --output-on-failure --no-tests=error -j2
fi
