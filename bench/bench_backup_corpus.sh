#!/usr/bin/env bash
# Builds the corpus tree of bench_backup from directories every Debian 12
# machine of the project has, copied whole with symbolic links resolved so
# that the tree holds regular files only:
#
#   /usr/include                       C and C++ headers        ~157 MB, ~9.7k files
#   /usr/lib/python3.11                Python sources, bytecode  ~54 MB, ~1.4k files
#   /usr/share/man                     gzip-compressed pages     ~93 MB, ~21k files
#   /usr/lib/gcc/x86_64-linux-gnu/12   cc1, cc1plus, lto1        ~97 MB, 3 executables
#
# About 400 MB in some 35,000 files: many small files show the cost per
# file, the executables and headers the cost per byte, and the man pages
# data that no longer compresses. The same image gives the same tree; the
# script prints its size and a digest of its file list to compare runs by.
#
# The tree goes outside the repository (default /tmp/stowpak-backup-corpus,
# or /work/main/corpus, which git ignores). The lz4, gzip and tar commands
# that bench_backup compares with are installed here when missing, with the
# rest of what the benchmarks need.
#
# Usage: bench/bench_backup_corpus.sh [DIR]
set -euo pipefail
export LC_ALL=C

dest=${1:-/tmp/stowpak-backup-corpus}

"$(dirname "$0")/../scripts/deps.sh" bench

rm -rf "$dest"
mkdir -p "$dest"
for dir in /usr/include /usr/lib/python3.11 /usr/share/man; do
  cp -rL --parents "$dir" "$dest"
done
gcc=/usr/lib/gcc/x86_64-linux-gnu/12
mkdir -p "$dest$gcc"
cp -L "$gcc/cc1" "$gcc/cc1plus" "$gcc/lto1" "$dest$gcc/"

files=$(find "$dest" -type f | wc -l)
bytes=$(find "$dest" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
digest=$(cd "$dest" && find . -type f -printf '%p %s\n' | sort | sha256sum | cut -c1-16)
echo "$dest: $files files, $bytes bytes, list digest $digest"
