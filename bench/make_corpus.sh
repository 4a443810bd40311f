#!/usr/bin/env bash
# Builds the codec benchmark's corpus from files every Debian machine of the
# project has, so that two runs on the same image read the same bytes:
#
#   source       /usr/include, all files                      60 MB
#   text         docs, Perl and Python sources, licences      40 MB
#   binaries     executables and shared libraries             60 MB
#   compressed   .gz files under /usr/share                   30 MB
#
# Within each class the files are taken in byte order of their path names
# (LC_ALL=C) until the class's share is full; files over 8 MB are left out so
# that no single file dominates. The classes are concatenated in the order
# above into one file (default /tmp/stowpak-corpus/corpus.bin, outside the
# repository). The script prints the size and SHA-256 of the result.
#
# Usage: bench/make_corpus.sh [OUTPUT]
set -euo pipefail
export LC_ALL=C

out=${1:-/tmp/stowpak-corpus/corpus.bin}
mkdir -p "$(dirname "$out")"
list=$(mktemp)
trap 'rm -f "$list"' EXIT

# take MEGABYTES: reads "size<TAB>path" lines, prints the paths of the first
# files in path order that fit into the share.
take() {
    sort -t $'\t' -k 2 | awk -F '\t' -v limit=$(($1 * 1000000)) \
        '$1 > 0 && $1 <= 8000000 && total + $1 <= limit { total += $1; print $2 }'
}

find /usr/include -type f -printf '%s\t%p\n' | take 60 >>"$list"
find /usr/share/doc /usr/share/common-licenses /usr/share/perl /usr/lib/python3* -type f \
    \( -name '*.txt' -o -name '*.html' -o -name '*.py' -o -name '*.pm' -o -name '*.pl' \
       -o -name 'copyright' -o -name 'README*' -o -name 'GPL*' \) -printf '%s\t%p\n' 2>/dev/null | take 40 >>"$list"
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f \( -perm -u+x -o -name '*.so*' \) \
    -printf '%s\t%p\n' | take 60 >>"$list"
find /usr/share -type f -name '*.gz' -printf '%s\t%p\n' | take 30 >>"$list"

tr '\n' '\0' <"$list" | xargs -0 cat >"$out"
echo "$out: $(stat -c %s "$out") bytes from $(wc -l <"$list") files, sha256 $(sha256sum "$out" | cut -d ' ' -f 1)"
