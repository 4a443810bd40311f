#!/usr/bin/env bash
# Installs what the benchmarks need (Google Benchmark, LZ4, zlib, and the
# lz4, gzip and tar commands they are timed against) and builds them in
# build/bench/. The README's Development section says how to run each.
#   bench/build.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/deps.sh" bench
"$ROOT/scripts/build.sh" "${1:-$ROOT/build}" -DSTOWPAK_BENCH=ON -- stowpak_benchmarks
