#!/usr/bin/env bash
# Whole-process cost of moving a large file through the platform's file
# store: `kiv upload` and `kiv download` against a local stand-in server, side
# by side with curl doing the same transfer (a multipart form streamed from
# the file, and a download written to a file).
#
#   bench/upload_download.sh [path/to/kiv]
#
# Environment: RUNS (timed runs per figure, default 5), SIZE (bytes, default
# 100000000). Prints, per direction: median wall time of each program, their
# ratio, kiv's throughput, and the peak resident memory of each
# (/usr/bin/time -v, largest of the runs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KIV=${1:-$here/../build/kiv}
RUNS=${RUNS:-5}
SIZE=${SIZE:-100000000}

[ -x "$KIV" ] || { echo "no kiv binary at $KIV (build it, or pass its path)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (package: time)" >&2; exit 1; }

tmp=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/home/.kiv" "$tmp/work"
chmod 700 "$tmp/home/.kiv"
head -c "$SIZE" /dev/urandom >"$tmp/bench.bin"

python3 "$here/files_server.py" --size "$SIZE" >"$tmp/port" &
server=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port")
url="http://127.0.0.1:$port"
printf '{"version": 1, "contexts": {"bench": {"url": "%s", "token": "bench-token", "namespace": "bench"}}, "currentContext": "bench"}\n' \
  "$url" >"$tmp/home/.kiv/config.json"
chmod 600 "$tmp/home/.kiv/config.json"

now_ns() { date +%s%N; }

# run NAME CMD...: one timed run in the work folder; appends "ns rss_kb" to $tmp/NAME.
run() {
  local name=$1; shift
  local t0 t1
  t0=$(now_ns)
  (cd "$tmp/work" && /usr/bin/time -v -o "$tmp/time.txt" "$@" >/dev/null)
  t1=$(now_ns)
  echo "$((t1 - t0)) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")" >>"$tmp/$name"
}

median_ms() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1e6}'; }
max_rss() { awk '$2 > m {m = $2} END {print m}' "$1"; }

up_kiv=(env HOME="$tmp/home" "$KIV" upload "$tmp/bench.bin" --name bench-file)
up_curl=(curl -sS -o /dev/null -H "Authorization: Bearer bench-token" -H "Expect:"
         -F "file=@$tmp/bench.bin;type=application/octet-stream" -F "name=bench-file" "$url/files")
down_kiv=(env HOME="$tmp/home" "$KIV" download bench-file out.bin)
down_curl=(curl -sS -H "Authorization: Bearer bench-token" -o out.bin "$url/files/bench-file/content")

# One untimed run each: warm caches, and check that the bytes arrived whole.
"${up_kiv[@]}" | grep -q "Uploaded 'bench.bin' as" || { echo "kiv upload failed" >&2; exit 1; }
"${up_curl[@]}"
(cd "$tmp/work" && "${down_kiv[@]}" >/dev/null)
[ "$(stat -c %s "$tmp/work/out.bin")" = "$SIZE" ] || { echo "kiv download is incomplete" >&2; exit 1; }
(cd "$tmp/work" && "${down_curl[@]}")

printf '%-9s %10s %10s %6s %9s %11s %11s\n' direction kiv_ms curl_ms ratio kiv_MB/s kiv_rss_kb curl_rss_kb
for dir in upload download; do
  rm -f "$tmp/kiv" "$tmp/curl"
  for _ in $(seq "$RUNS"); do
    if [ "$dir" = upload ]; then
      run kiv "${up_kiv[@]}"
      run curl "${up_curl[@]}"
    else
      run kiv "${down_kiv[@]}"
      run curl "${down_curl[@]}"
    fi
  done
  k=$(median_ms "$tmp/kiv")
  c=$(median_ms "$tmp/curl")
  printf '%-9s %10s %10s %6s %9s %11s %11s\n' "$dir" "$k" "$c" \
    "$(awk -v k="$k" -v c="$c" 'BEGIN {printf "%.2f", k / c}')" \
    "$(awk -v k="$k" -v n="$SIZE" 'BEGIN {printf "%.0f", n / 1e6 / (k / 1000)}')" \
    "$(max_rss "$tmp/kiv")" "$(max_rss "$tmp/curl")"
done
