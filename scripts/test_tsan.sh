#!/usr/bin/env bash
# Builds the library, the command-line tool and their tests with
# ThreadSanitizer into build-tsan/ and runs the tests: the read-ahead of a
# backup and the parallel block stream must show no data race.
# STOWPAK_WERROR=ON in the environment turns warnings into errors (CI sets
# it, as for every other build).
#   scripts/test_tsan.sh
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build-tsan"
"$ROOT/scripts/deps.sh" test
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTOWPAK_DEMO=OFF -DSTOWPAK_BENCH=OFF -DSTOWPAK_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DSTOWPAK_WERROR="${STOWPAK_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cd "$BUILD"
# ThreadSanitizer cannot map its shadow memory under every address layout
# the kernel picks; without randomisation it always can.
RUN=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  RUN=(setarch "$(uname -m)" -R)
fi
# The codec's exhaustive single-threaded suites and the 400 MB progress test
# take minutes under the sanitizer and share nothing between threads; the
# other stages run them, as they run the install checks, which exercise no
# threads of ours.
"${RUN[@]}" ctest --output-on-failure -j2 -E '^Lzrw1kh|ProgressIsExactOnLargeTotals|^install_'
