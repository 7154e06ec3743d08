#!/usr/bin/env bash
# Whole-process cost of `kiv cp` of a folder to an agent and back, against the
# simulator (kiv-sim, whose exec runs real commands in the agent's folder),
# beside baselines that move the same bytes without cp's steps: `kiv exec` of
# `cat` of the archive's Base64 text (one exec answer of the same size as a
# copy back), tar | base64 on this machine (the packing alone), and one exec
# call that moves nothing (what each of a copy's calls costs at the least).
#
#   bench/cp.sh [path/to/kiv] [path/to/kiv-sim]
#
# Environment: RUNS (timed runs per figure, default 3), FILES and FILE_SIZE
# (the folder: FILES files of FILE_SIZE random bytes, default 50 x 1000000).
# Prints median wall time and peak resident memory (/usr/bin/time -v, largest
# of the runs) of each.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KIV=$(realpath "${1:-$here/../build/kiv}")
SIM=$(realpath "${2:-$here/../build/kiv-sim}")
RUNS=${RUNS:-3}
FILES=${FILES:-50}
FILE_SIZE=${FILE_SIZE:-1000000}

[ -x "$KIV" ] || { echo "no kiv binary at $KIV" >&2; exit 1; }
[ -x "$SIM" ] || { echo "no kiv-sim binary at $SIM" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (package: time)" >&2; exit 1; }

tmp=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$SIM" --seed demo >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim=$!
for _ in $(seq 100); do grep -q '^token: ' "$tmp/sim.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^url: //p' "$tmp/sim.out")
token=$(sed -n 's/^token: //p' "$tmp/sim.out")
mkdir -p "$tmp/home/.kiv" "$tmp/work"
chmod 700 "$tmp/home/.kiv"
printf '{"version": 1, "contexts": {"sim": {"url": "%s", "token": "%s", "namespace": "demo"}}, "currentContext": "sim"}\n' \
  "$url" "$token" >"$tmp/home/.kiv/config.json"
chmod 600 "$tmp/home/.kiv/config.json"

mkdir -p "$tmp/work/data"
for i in $(seq "$FILES"); do head -c "$FILE_SIZE" /dev/urandom >"$tmp/work/data/f$i.bin"; done
kiv() { (cd "$tmp/work" && HOME="$tmp/home" "$KIV" "$@"); }

# run NAME CMD...: one timed run in $tmp/work; appends "ns rss_kb" to $tmp/NAME.
run() {
  local name=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  (cd "$tmp/work" && HOME="$tmp/home" /usr/bin/time -v -o "$tmp/time.txt" "$@" >/dev/null)
  t1=$(date +%s%N)
  echo "$((t1 - t0)) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")" >>"$tmp/$name"
}
median_ms() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.0f", a[int((NR+1)/2)] / 1e6}'; }
max_rss() { awk '$2 > m {m = $2} END {print m}' "$1"; }

# Untimed: the copy arrives whole both ways, and the baseline's file is made.
kiv cp data digest:bench >/dev/null
kiv exec digest -- sh -c 'tar czf - bench/data | base64 > bench/data.b64' >/dev/null
rm -rf "$tmp/work/back"
kiv cp digest:bench/data back >/dev/null
cmp -s <(cd "$tmp/work/data" && cat f*.bin) <(cd "$tmp/work/back" && cat f*.bin) || { echo "the copy came back changed" >&2; exit 1; }

for _ in $(seq "$RUNS"); do
  run cp_up "$KIV" cp data digest:bench
  rm -rf "$tmp/work/back"
  run cp_down "$KIV" cp digest:bench/data back
  run exec_cat "$KIV" exec digest -- cat bench/data.b64
  run tar_base64 sh -c 'tar czf - data | base64'
  run exec_true "$KIV" exec digest -- true
done

printf '%-34s %10s %12s\n' "what ($((FILES * FILE_SIZE)) bytes)" median_ms peak_rss_kb
printf '%-34s %10s %12s\n' "kiv cp folder -> agent" "$(median_ms "$tmp/cp_up")" "$(max_rss "$tmp/cp_up")"
printf '%-34s %10s %12s\n' "kiv cp agent -> folder" "$(median_ms "$tmp/cp_down")" "$(max_rss "$tmp/cp_down")"
printf '%-34s %10s %12s\n' "kiv exec cat (same Base64 text)" "$(median_ms "$tmp/exec_cat")" "$(max_rss "$tmp/exec_cat")"
printf '%-34s %10s %12s\n' "tar czf - | base64 (local)" "$(median_ms "$tmp/tar_base64")" "$(max_rss "$tmp/tar_base64")"
printf '%-34s %10s %12s\n' "kiv exec true (one call)" "$(median_ms "$tmp/exec_true")" "$(max_rss "$tmp/exec_true")"
