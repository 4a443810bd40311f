#!/usr/bin/env bash
# A million small files: backup, list, test and restore with the stowpak
# command, each beside tar doing the same (tar -c | lz4 -1, tar -t, and
# lz4 -d | tar -x) in the same run; then a day's changes (a file in a
# hundred rewritten, one in a thousand removed, a thousand new), an
# incremental backup of them and a restore of the set of both archives, as
# the tree stood at the last, beside tar's own incremental pair (-g) and
# its extraction in turn. Each with the wall time and the peak
# resident memory of each (/usr/bin/time -v). The same runs first over a
# tenth of the files: memory per file added is what grows with the list of
# names, and a step quadratic in the number of files shows as a time that
# grows a hundred times where the files grow ten.
#
# The tree is made on this machine's disk below DIR (default the build
# directory) as N files of 1 to 200 bytes in directories of 1,000, and
# everything is removed afterwards.
#
#   bench/bench_scale.sh [N] [DIR]        # N defaults to 1000000
set -euo pipefail
export LC_ALL=C

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
n=${1:-1000000}
base=${2:-$ROOT/build}
stowpak=${STOWPAK:-$ROOT/build/cli/stowpak}  # another build: STOWPAK=PATH
[ -x "$stowpak" ] || { echo "bench_scale.sh: no $stowpak; build the target stowpak_cli" >&2; exit 1; }
command -v lz4 >/dev/null && [ -x /usr/bin/time ] || "$ROOT/scripts/deps.sh" bench

work=$(mktemp -d "$base/stowpak-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make DIR COUNT: COUNT files below DIR, 1,000 a directory.
make_tree() {
  perl -e '
    my ($dir, $n) = @ARGV;
    for (my $i = 0; $i < $n; $i++) {
      my $d = sprintf("%s/d%04d", $dir, int($i / 1000));
      mkdir $d if $i % 1000 == 0;
      open(my $f, ">", sprintf("%s/f%06d.txt", $d, $i)) or die "$d: $!";
      print $f "line $i\n" x (1 + $i % 20);
      close $f;
    }' "$1" "$2"
}

# timed LABEL FILES COMMAND...: one row, the command's wall time and peak
# memory; on the second run also the time over the first run's, and the
# memory it grew by per file added.
declare -A first_seconds first_kib
first_files=0
timed() {
  local label=$1 files=$2
  shift 2
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "$label failed:" >&2
    cat "$work/err.txt" >&2
    return 1
  }
  local row
  row=$(awk '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = t[n] + 60 * t[n - 1] + (n > 2 ? 3600 * t[n - 2] : 0) }
    /Maximum resident set size/ { kib = $NF }
    END { print s, kib }' "$work/time.txt")
  set -- $row
  if [ "$first_files" -eq 0 ]; then
    first_seconds[$label]=$1
    first_kib[$label]=$2
    printf '%-26s %9.2f %9.1f\n' "$label" "$1" "$(awk -v k="$2" 'BEGIN { print k / 1024 }')"
  else
    awk -v label="$label" -v s="$1" -v kib="$2" -v s0="${first_seconds[$label]}" -v kib0="${first_kib[$label]}" \
        -v files="$files" -v files0="$first_files" '
      BEGIN { printf "%-26s %9.2f %9.1f %9.1f %11.1f\n", label, s, kib / 1024, s / (s0 > 0 ? s0 : 0.01),
              (kib - kib0) * 1024 / (files - files0) }'
  fi
}

# change DIR COUNT: a day's changes to the tree make_tree made.
change() {
  perl -e '
    my ($dir, $n) = @ARGV;
    for (my $i = 0; $i < $n; $i += 100) {
      open(my $f, ">>", sprintf("%s/d%04d/f%06d.txt", $dir, int($i / 1000), $i)) or die "$!";
      print $f "changed\n";
      close $f;
    }
    for (my $i = 50; $i < $n; $i += 1000) { unlink sprintf("%s/d%04d/f%06d.txt", $dir, int($i / 1000), $i) or die "$!" }
    mkdir "$dir/new";
    for (my $i = 0; $i < 1000; $i++) {
      open(my $f, ">", sprintf("%s/new/n%04d.txt", $dir, $i)) or die "$!";
      print $f "new $i\n";
      close $f;
    }' "$1" "$2"
}

# run COUNT: every operation over a fresh tree of COUNT files.
run() {
  local count=$1 tree=$work/tree
  rm -rf "$tree" "$work/out" "$work/tar-out" "$work/tar-sync" "$work/set-out" "$work/tar-set" "$work"/a.* "$work"/b.* "$work"/snap
  mkdir -p "$tree" "$work/out" "$work/tar-out" "$work/tar-sync" "$work/set-out" "$work/tar-set"
  make_tree "$tree" "$count"
  sync
  echo
  echo "$count files, $(du -sb "$tree" | cut -f1) bytes; $(uptime | sed 's/.*load/load/')"
  if [ "$first_files" -eq 0 ]; then
    printf '%-26s %9s %9s\n' "" "seconds" "peak MiB"
  else
    printf '%-26s %9s %9s %9s %11s\n' "" "seconds" "peak MiB" "x time" "bytes/file"
  fi
  timed "stowpak backup" "$count" "$stowpak" backup "$work/a.bck" "$tree"
  timed "tar -g -cf - | lz4 -1" "$count" sh -c "tar -g '$work/snap' -cf - -C '$tree' . | lz4 -1 -q > '$work/a.tar.lz4'"
  timed "stowpak list" "$count" "$stowpak" list "$work/a.bck"
  timed "lz4 -d | tar -t" "$count" sh -c "lz4 -d -c -q '$work/a.tar.lz4' | tar -tf -"
  timed "stowpak test" "$count" "$stowpak" test "$work/a.bck"
  timed "stowpak restore" "$count" "$stowpak" restore "$work/a.bck" --to "$work/out"
  timed "lz4 -d | tar -x" "$count" sh -c "lz4 -d -c -q '$work/a.tar.lz4' | tar -xf - -C '$work/tar-out'"
  timed "lz4 -d | tar -x && sync" "$count" sh -c "lz4 -d -c -q '$work/a.tar.lz4' | tar -xf - -C '$work/tar-sync' && sync -f '$work/tar-sync'"
  # A second's wait, so that a file rewritten now shows a new time even
  # where the file system keeps whole seconds.
  sleep 1
  change "$tree" "$count"
  sync
  timed "stowpak backup --incr." "$count" "$stowpak" backup "$work/b.bck" "$tree" --incremental
  timed "tar -g -cf - | lz4 (incr.)" "$count" sh -c "tar -g '$work/snap' -cf - -C '$tree' . | lz4 -1 -q > '$work/b.tar.lz4'"
  timed "stowpak restore --set" "$count" "$stowpak" restore --set "$work/a.bck" "$work/b.bck" --to "$work/set-out"
  timed "tar -x -g, both, && sync" "$count" sh -c "lz4 -d -c -q '$work/a.tar.lz4' | tar -g /dev/null -xf - -C '$work/tar-set' && lz4 -d -c -q '$work/b.tar.lz4' | tar -g /dev/null -xf - -C '$work/tar-set' && sync -f '$work/tar-set'"
  # Both give the tree as it stands now.
  diff -r "$work/set-out$tree" "$work/tar-set" >/dev/null && diff -r "$tree" "$work/tar-set" >/dev/null || {
    echo "bench_scale.sh: the restored sets differ from the tree" >&2
    return 1
  }
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
run $((n / 10))
first_files=$((n / 10))
run "$n"
echo
echo "x time: over the run of a tenth of the files (10 where time grows as the files do); bytes/file: the peak"
echo "memory added per file added, from that run to this"
