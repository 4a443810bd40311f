#!/usr/bin/env bash
# Kills real `stowpak backup` and `stowpak restore` runs with SIGKILL at
# random moments and checks what each leaves behind (docs/crashes.md):
#   backup over last week's archive: the older archive, its checksum
#     file and its catalogue byte for byte, or a new archive that
#     `stowpak test` passes, never beside the older checksum file or
#     catalogue;
#   restore over an older tree: each file the old one or the new one,
#     whole; nothing else in the target changes.
#
#   tests/kill/run.sh TOOL [ROUNDS]     (default 200 rounds of each)
#
# Exit status 0 when every round kept the promises, 1 otherwise.
set -uo pipefail
TOOL="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
ROUNDS="${2:-200}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

failures=0
fail() {
    echo "kill test: $*" >&2
    failures=$((failures + 1))
}

# A tree of a few MB: text that compresses, bytes that do not, many small
# files in several directories.
mkdir -p src
for d in 1 2 3 4; do
    mkdir -p "src/d$d/sub"
    for f in $(seq 1 25); do
        head -c $((RANDOM * 4)) /dev/urandom > "src/d$d/r$f.bin"
        seq $((RANDOM)) > "src/d$d/sub/t$f.txt"
    done
done
head -c 3000000 /dev/urandom > src/big.bin

# Milliseconds a run of "$@" takes.
duration() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# Runs "$@" in the background and kills it with SIGKILL after a random
# part of span milliseconds (a little past it, so some runs complete).
kill_at_random() {
    local span=$1
    shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    local ms=$((RANDOM % (span + span / 4 + 2)))
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

# --- backup ---
mkdir -p save
"$TOOL" backup save/week.bck src -q || { echo "kill test: the first backup failed" >&2; exit 1; }
cp save/week.bck old.bck
cp save/week.bck.xxh128 old.xxh128
cp save/week.bck.files old.files
span=$(duration "$TOOL" backup save/try.bck src -q)
rm -f save/try.bck save/try.bck.xxh128 save/try.bck.files
echo "kill test: $ROUNDS backups of about $span ms over an older archive, killed at random"
replaced=0
for round in $(seq 1 "$ROUNDS"); do
    seq "$round" > src/d1/changed.txt  # this week's change
    kill_at_random "$span" "$TOOL" backup save/week.bck src -q
    rm -f save/.week.bck.stowpak-* save/.week.bck.xxh128.stowpak-* save/.week.bck.files.stowpak-*
    if cmp -s save/week.bck old.bck; then
        if [ -e save/week.bck.xxh128 ] && ! cmp -s save/week.bck.xxh128 old.xxh128; then
            fail "round $round: the older archive beside another checksum file"
        fi
        if [ -e save/week.bck.files ] && ! cmp -s save/week.bck.files old.files; then
            fail "round $round: the older archive beside another catalogue"
        fi
        # Killed between the removal of the older sums and catalogue and
        # the first rename: the older archive without them.
        [ -e save/week.bck.xxh128 ] || cp old.xxh128 save/week.bck.xxh128
        [ -e save/week.bck.files ] || cp old.files save/week.bck.files
    else
        replaced=$((replaced + 1))
        "$TOOL" test save/week.bck >/dev/null 2>&1 || fail "round $round: a new archive in place is not whole"
        if [ -e save/week.bck.xxh128 ] && cmp -s save/week.bck.xxh128 old.xxh128; then
            fail "round $round: the older checksum file beside a new archive"
        fi
        if [ -e save/week.bck.files ] && cmp -s save/week.bck.files old.files; then
            fail "round $round: the older catalogue beside a new archive"
        fi
        cp old.bck save/week.bck
        cp old.xxh128 save/week.bck.xxh128
        cp old.files save/week.bck.files
    fi
    [ "$(ls -A save | wc -l)" -eq 3 ] || fail "round $round: save/ holds $(ls -A save | tr '\n' ' ')"
done
echo "kill test: $replaced of $ROUNDS backups completed before the kill"

# --- restore over an older tree ---
"$TOOL" backup new.bck src -q --no-sums || exit 1
mkdir -p older
cp -a src/. older/
find older -type f -name '*.txt' -exec sh -c 'echo older > "$1"' _ {} \;
prefix="out$WORK/src"
reset_target() {
    rm -rf out
    mkdir -p "$prefix"
    cp -a older/. "$prefix/"
}
reset_target
span=$(duration "$TOOL" restore new.bck --to out -q --threads 1)
echo "kill test: $ROUNDS restores of about $span ms over an older tree, killed at random"
for round in $(seq 1 "$ROUNDS"); do
    reset_target
    kill_at_random "$span" "$TOOL" restore new.bck --to out -q
    while IFS= read -r -d '' f; do
        rel="${f#"$prefix"/}"
        case "$(basename "$f")" in .*.stowpak-*) continue ;; esac
        if [ -f "src/$rel" ] && cmp -s "$f" "src/$rel"; then continue; fi
        if [ -f "older/$rel" ] && cmp -s "$f" "older/$rel"; then continue; fi
        fail "round $round: $rel holds neither its old bytes nor the new ($(stat -c %s "$f") bytes)"
    done < <(find "$prefix" -type f -print0)
    # Nothing restored outside its directory.
    extra=$(find out -type f -not -path "$prefix/*" | head -1)
    [ -z "$extra" ] || fail "round $round: $extra outside the target"
done

if [ "$failures" -gt 0 ]; then
    echo "kill test: $failures promises broken" >&2
    exit 1
fi
echo "kill test: every promise held"
