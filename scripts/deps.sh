#!/usr/bin/env bash
# Installs the Debian packages one use of stowpak needs, and only those:
#   scripts/deps.sh PURPOSE...
#     run      build the demonstration program and the command-line tool
#     test     build and run the tests (the window's under Xvfb), write the man page
#     bench    build the benchmarks and the peers they are measured against
#     fuzz     build the fuzz targets with clang and its fuzzing runtime
#     package  install the build and make a Debian package of it
#     format   check that every source is formatted by .clang-format
# Says nothing when everything is there already.
set -euo pipefail

declare -A PACKAGES=(
  [run]="cmake ninja-build g++ pkg-config libxxhash-dev libcli11-dev nlohmann-json3-dev qt6-base-dev"
  [test]="cmake ninja-build g++ pkg-config libxxhash-dev xxhash libcli11-dev nlohmann-json3-dev qt6-base-dev libgtest-dev libgmock-dev xvfb xauth fonts-dejavu-core help2man"
  [bench]="cmake ninja-build g++ libxxhash-dev libcli11-dev nlohmann-json3-dev pkg-config libbenchmark-dev liblz4-dev zlib1g-dev lz4 zstd gzip tar"
  [fuzz]="cmake ninja-build clang pkg-config libxxhash-dev libcli11-dev nlohmann-json3-dev libclang-rt-14-dev"
  [package]="cmake ninja-build g++ pkg-config libxxhash-dev libcli11-dev nlohmann-json3-dev qt6-base-dev help2man dpkg-dev file"
  [format]="clang-format git"
)
declare -A WHAT=(
  [run]="the demonstration program and the command-line tool"
  [test]="the tests"
  [bench]="the benchmarks"
  [fuzz]="fuzzing (clang and its sanitizer runtimes, about 230 MB)"
  [package]="installing and packaging"
  [format]="the format check"
)

if [ $# -eq 0 ]; then
  echo "usage: scripts/deps.sh run|test|bench|fuzz|package|format..." >&2
  exit 2
fi

missing=()
purposes=()
for purpose in "$@"; do
  if [ -z "${PACKAGES[$purpose]:-}" ]; then
    echo "scripts/deps.sh: unknown purpose '$purpose' (run, test, bench, fuzz, package or format)" >&2
    exit 2
  fi
  purposes+=("${WHAT[$purpose]}")
  for p in ${PACKAGES[$purpose]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" &&
       [[ " ${missing[*]} " != *" $p "* ]]; then
      missing+=("$p")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})." >&2
    exit 1
  fi
  SUDO=(sudo)
fi
{
  printf '== Installing Debian packages for %s' "${purposes[0]}"
  for what in "${purposes[@]:1}"; do printf '; %s' "$what"; done
  echo ":"
  echo "   ${missing[*]}"
  echo "   This downloads from the Debian archive and can take a few minutes."
} >&2
export DEBIAN_FRONTEND=noninteractive
# apt speaks for itself, without its progress bars.
"${SUDO[@]}" apt-get update -q >&2
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
echo "== Installed: ${missing[*]}" >&2
