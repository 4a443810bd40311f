#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs
# each for a bounded time; exits non-zero when a target finds a crash, a
# sanitizer report or a broken invariant (the input is kept in the
# artifacts directory printed below).
#
# Usage: fuzz/run.sh [SECONDS_PER_TARGET]   (default 30)
# Environment: STOWPAK_FUZZ_BUILD, the build directory (default build-fuzz
# in the source tree); STOWPAK_WERROR=ON turns warnings into errors.
# The targets are built with STOWPAK_ASSERT active.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${STOWPAK_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-30}
targets=(fuzz_lzrw1kh_roundtrip fuzz_lzrw1kh_decode fuzz_restore)

# clang and its sanitizer and libFuzzer runtimes, when missing.
"$root/scripts/deps.sh" fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTOWPAK_FUZZ=ON -DSTOWPAK_DEMO=OFF -DSTOWPAK_BENCH=OFF -DSTOWPAK_BUILD_TESTS=OFF \
    -DSTOWPAK_WERROR="${STOWPAK_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts/$target/"
    mkdir -p "$corpus" "$artifacts"
    if [ -d "$root/fuzz/seeds/$target" ]; then cp -n "$root/fuzz/seeds/$target"/* "$corpus"/; fi
    echo "== $target for ${seconds}s"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=70000 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus"; then
        echo "$target FAILED; see $artifacts" >&2
        status=1
    fi
done
exit $status
