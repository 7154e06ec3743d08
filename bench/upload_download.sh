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

. "$here/common.sh"
head -c "$SIZE" /dev/urandom >"$tmp/bench.bin"
start_server python3 "$here/files_server.py" --size "$SIZE"
url="http://127.0.0.1:$port"

up_kiv=("$KIV" upload "$tmp/bench.bin" --name bench-file)
up_curl=(curl -sS -o /dev/null -H "Authorization: Bearer bench-token" -H "Expect:"
         -F "file=@$tmp/bench.bin;type=application/octet-stream" -F "name=bench-file" "$url/files")
down_kiv=("$KIV" download bench-file out.bin)
down_curl=(curl -sS -H "Authorization: Bearer bench-token" -o out.bin "$url/files/bench-file/content")

# One untimed run each: warm caches, and check that the bytes arrived whole.
HOME="$tmp/home" "${up_kiv[@]}" | grep -q "Uploaded 'bench.bin' as" || { echo "kiv upload failed" >&2; exit 1; }
"${up_curl[@]}"
(cd "$tmp/work" && HOME="$tmp/home" "${down_kiv[@]}" >/dev/null)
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
