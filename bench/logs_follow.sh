#!/usr/bin/env bash
# Whole-process cost of following a container log: `kiv logs -f` against a
# local log server, side by side with `curl -N` reading the same stream.
# Both write to a file, so the figures include writing what was received.
#
#   bench/logs_follow.sh [path/to/kiv]
#
# Environment: RUNS (timed runs per figure, default 5), LINES (default
# "20000 200000"), PACES (default "line burst"; see logs_server.py).
# Prints, per pace and line count: median wall time of each program, their
# ratio, kiv's lines per second, and the peak resident memory of each
# (/usr/bin/time -v, largest of the runs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KIV=${1:-$here/../build/kiv}
RUNS=${RUNS:-5}
LINES=${LINES:-"20000 200000"}
PACES=${PACES:-"line burst"}

. "$here/common.sh"
# kiv's copy of the log goes to a file, as curl's does.
RUN_OUT=$tmp/copy.out

printf '%-6s %7s %10s %10s %6s %10s %10s %10s\n' pace lines kiv_ms curl_ms ratio lines/s kiv_rss_kb curl_rss_kb
for pace in $PACES; do
  for n in $LINES; do
    start_server python3 "$here/logs_server.py" --lines "$n" --pace "$pace"
    url="http://127.0.0.1:$port/agents/bench/logs?tail=50&follow=true&namespace=bench"
    kiv_cmd=("$KIV" logs bench -f -n bench)
    curl_cmd=(curl -sSN -H "Authorization: Bearer bench-token" -H "Content-Type: application/json" "$url")

    # One untimed run each: warm caches, and check that kiv copied the whole log.
    HOME="$tmp/home" "${kiv_cmd[@]}" >"$tmp/kiv.check"
    "${curl_cmd[@]}" >"$tmp/curl.check"
    tail -n +3 "$tmp/kiv.check" | cmp -s - "$tmp/curl.check" \
      || { echo "kiv's copy of the log differs from curl's" >&2; exit 1; }

    rm -f "$tmp/kiv" "$tmp/curl"
    for _ in $(seq "$RUNS"); do
      run kiv "${kiv_cmd[@]}"
      run curl "${curl_cmd[@]}"
    done
    k=$(median_ms "$tmp/kiv")
    c=$(median_ms "$tmp/curl")
    printf '%-6s %7d %10s %10s %6s %10s %10s %10s\n' "$pace" "$n" "$k" "$c" \
      "$(awk -v k="$k" -v c="$c" 'BEGIN {printf "%.2f", k / c}')" \
      "$(awk -v k="$k" -v n="$n" 'BEGIN {printf "%.0f", n / (k / 1000)}')" \
      "$(max_rss "$tmp/kiv")" "$(max_rss "$tmp/curl")"
    stop_server
  done
done
