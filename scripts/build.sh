#!/usr/bin/env bash
# Configures and builds stowpak in a build directory; installs nothing (the
# scripts that call it install what their purpose needs first).
#   scripts/build.sh [BUILD_DIR] [cmake options...] [-- TARGET...]
# Without targets everything configured is built. STOWPAK_WERROR=ON in the
# environment turns warnings into errors (CI sets it).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true
OPTIONS=()
TARGETS=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    TARGETS=(--target "$@")
    break
  fi
  OPTIONS+=("$1")
  shift
done
OPTIONS+=("-DSTOWPAK_WERROR=${STOWPAK_WERROR:-OFF}")

GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  # A first configure looks for every compiler and package and takes a
  # while: its output shows that it is moving.
  echo "Configuring in $BUILD ..."
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${OPTIONS[@]}"
else
  cmake "$BUILD" "${OPTIONS[@]}" >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)" "${TARGETS[@]}"
