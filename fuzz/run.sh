#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build directory and runs each for
# a bounded time, starting from its corpus in fuzz/corpus/TARGET. Inputs
# that reach code the corpus did not are merged into it (libFuzzer's
# -merge=1: only those that add coverage), so that each run starts where
# the last one got to; commit what a run adds. Prints the executions of
# each target (total and a second) and exits non-zero when a target finds
# a crash, a sanitizer report or a broken invariant (the input is kept in
# the artifacts directory printed below).
#
# Usage: fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]    (default 20 s: CI)
#        fuzz/run.sh --long [SECONDS_PER_TARGET] [TARGET...]  (default 600 s)
# Environment: STOWPAK_FUZZ_BUILD, the build directory (default build-fuzz
# in the source tree); STOWPAK_WERROR=ON turns warnings into errors.
# The targets are built with STOWPAK_ASSERT active.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${STOWPAK_FUZZ_BUILD:-$root/build-fuzz}
seconds=20
if [ "${1:-}" = --long ]; then
    seconds=600
    shift
fi
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
all=(fuzz_lzrw1kh_roundtrip fuzz_lzrw1kh_decode fuzz_restore fuzz_checksums fuzz_catalogue fuzz_name_list fuzz_codec_stream)
targets=("${@:-${all[@]}}")
# Inputs stay small, so that the corpus in the repository does too; the
# codec stream's fuzzer repeats its input past one chunk itself.
max_len=4096

# clang and its sanitizer and libFuzzer runtimes, when missing.
"$root/scripts/deps.sh" fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTOWPAK_FUZZ=ON -DSTOWPAK_DEMO=OFF -DSTOWPAK_BENCH=OFF -DSTOWPAK_BUILD_TESTS=OFF \
    -DSTOWPAK_WERROR="${STOWPAK_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

status=0
summary=()
for target in "${targets[@]}"; do
    corpus="$root/fuzz/corpus/$target"
    found="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts/$target/"
    log="$build/fuzz-artifacts/$target.log"
    mkdir -p "$corpus" "$found" "$artifacts"
    echo "== $target for ${seconds}s, from $(find "$corpus" -type f | wc -l) inputs in fuzz/corpus/$target"
    # New inputs go to the build directory; the corpus is read as well.
    rc=0
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$found" "$corpus" >"$log" 2>&1 || rc=$?
    grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|average_exec_per_sec|new_units_added))' "$log" || true
    if [ $rc -ne 0 ]; then
        tail -n 80 "$log"
        echo "$target FAILED; see $artifacts and $log" >&2
        summary+=("$(printf '%-24s FAILED' "$target")")
        status=1
        continue
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    before=$(find "$corpus" -type f | wc -l)
    # Only inputs that reach code no input there reaches (edges, not the
    # finer counters and comparisons the fuzzing itself goes by): the
    # corpus in the repository stays at tens of inputs.
    "$build/fuzz/$target" -merge=1 -use_counters=0 -use_cmp=0 -max_len=$max_len -rss_limit_mb=2048 \
        "$corpus" "$found" >/dev/null 2>&1 || {
        echo "$target: merging into fuzz/corpus/$target failed" >&2
        status=1
    }
    added=$(($(find "$corpus" -type f | wc -l) - before))
    summary+=("$(printf '%-24s %10s executions %7s/s  corpus %4s (+%s)' "$target" "$runs" "$rate" \
        "$(find "$corpus" -type f | wc -l)" "$added")")
done
echo "== fuzzing, ${seconds}s a target (load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
exit $status
