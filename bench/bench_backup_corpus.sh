#!/usr/bin/env bash
# Builds the corpus trees of bench_backup and bench_restore from directories
# every Debian 12 machine of the project has, copied whole with symbolic
# links resolved so that the trees hold regular files only:
#
#   /usr/include                       C and C++ headers        ~157 MB, ~9.7k files
#   /usr/lib/python3.11                Python sources, bytecode  ~54 MB, ~1.4k files
#   /usr/share/man                     gzip-compressed pages     ~93 MB, ~21k files
#   /usr/lib/gcc/x86_64-linux-gnu/12   cc1, cc1plus, lto1        ~97 MB, 3 executables
#
# About 400 MB in some 35,000 files: many small files show the cost per
# file, the executables and headers the cost per byte, and the man pages
# data that no longer compresses.
#
# A second tree, DIR-include, holds /usr/include and cc1 alone (~230 MB in
# ~10,200 files): headers and one large executable, a tree as a developer
# backs up, where the first one's man pages do not dilute the cost of
# compressing. The benchmarks measure both in the same run.
#
# The same image gives the same trees; the script prints each one's size
# and a digest of its file list to compare runs by.
#
# The trees go outside the repository (default /tmp/stowpak-backup-corpus
# and /tmp/stowpak-backup-corpus-include). The lz4, zstd, gzip and tar
# commands that the benchmarks compare with are installed here when
# missing, with the rest of what the benchmarks need.
#
# Usage: bench/bench_backup_corpus.sh [DIR]
set -euo pipefail
export LC_ALL=C

dest=${1:-/tmp/stowpak-backup-corpus}
gcc=/usr/lib/gcc/x86_64-linux-gnu/12

"$(dirname "$0")/../scripts/deps.sh" bench

# tree DIR DIRECTORY... -- FILE...: a fresh DIR holding copies of the
# directories and files under their own paths, links resolved.
tree() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  while [ "$1" != "--" ]; do
    cp -rL --parents "$1" "$out"
    shift
  done
  shift
  for file in "$@"; do
    mkdir -p "$out$(dirname "$file")"
    cp -L "$file" "$out$file"
  done
  local files bytes digest
  files=$(find "$out" -type f | wc -l)
  bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  digest=$(cd "$out" && find . -type f -printf '%p %s\n' | sort | sha256sum | cut -c1-16)
  echo "$out: $files files, $bytes bytes, list digest $digest"
}

tree "$dest" /usr/include /usr/lib/python3.11 /usr/share/man -- "$gcc/cc1" "$gcc/cc1plus" "$gcc/lto1"
tree "$dest-include" /usr/include -- "$gcc/cc1"
