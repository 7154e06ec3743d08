#!/usr/bin/env bash
# Whole-process cost of following a session's event stream: `kiv run` (create
# the session, then render every event) against a local SSE server, side by
# side with `curl -N` reading the same stream to /dev/null.
#
#   bench/run_stream.sh [path/to/kiv]
#
# Environment: RUNS (timed runs per figure, default 5), EVENTS (default
# "10000 100000"), PACES (default "event burst"; see sse_server.py).
# Prints, per pace and event count: median wall time of each program, their
# ratio, kiv's events per second, and the peak resident memory of each
# (/usr/bin/time -v, largest of the runs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KIV=${1:-$here/../build/kiv}
RUNS=${RUNS:-5}
EVENTS=${EVENTS:-"10000 100000"}
PACES=${PACES:-"event burst"}

. "$here/common.sh"

printf '%-6s %7s %10s %10s %6s %10s %10s %10s\n' pace events kiv_ms curl_ms ratio events/s kiv_rss_kb curl_rss_kb
for pace in $PACES; do
  for n in $EVENTS; do
    start_server python3 "$here/sse_server.py" --events "$n" --pace "$pace"
    url="http://127.0.0.1:$port/agents/bench-session/stream?namespace=bench"
    kiv_cmd=("$KIV" run bench --agent bench --task "run the nightly bench" -n bench)
    curl_cmd=(curl -sSN -H "Authorization: Bearer bench-token" -H "Accept: text/event-stream" -o /dev/null "$url")

    # One untimed run each: warm caches, and check that kiv saw the whole stream.
    HOME="$tmp/home" "${kiv_cmd[@]}" >"$tmp/kiv.out"
    grep -q "Session complete" "$tmp/kiv.out" || { echo "kiv did not reach the idle event" >&2; exit 1; }
    "${curl_cmd[@]}"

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
