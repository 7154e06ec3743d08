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

mkdir -p "$tmp/home/.kiv"
chmod 700 "$tmp/home/.kiv"

start_server() {  # lines pace
  python3 "$here/logs_server.py" --lines "$1" --pace "$2" >"$tmp/port" &
  server=$!
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
  port=$(cat "$tmp/port")
  printf '{"version": 1, "contexts": {"bench": {"url": "http://127.0.0.1:%s", "token": "bench-token", "namespace": "bench"}}, "currentContext": "bench"}\n' \
    "$port" >"$tmp/home/.kiv/config.json"
  chmod 600 "$tmp/home/.kiv/config.json"
}

stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
}

now_ns() { date +%s%N; }

# run NAME CMD...: one timed run, output to a file; appends "ns rss_kb" to $tmp/NAME.
run() {
  local name=$1; shift
  local t0 t1
  t0=$(now_ns)
  /usr/bin/time -v -o "$tmp/time.txt" "$@" >"$tmp/$name.out"
  t1=$(now_ns)
  echo "$((t1 - t0)) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")" >>"$tmp/$name"
}

median_ms() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1e6}'; }
max_rss() { awk '$2 > m {m = $2} END {print m}' "$1"; }

printf '%-6s %7s %10s %10s %6s %10s %10s %10s\n' pace lines kiv_ms curl_ms ratio lines/s kiv_rss_kb curl_rss_kb
for pace in $PACES; do
  for n in $LINES; do
    start_server "$n" "$pace"
    url="http://127.0.0.1:$port/agents/bench/logs?tail=50&follow=true&namespace=bench"
    kiv_cmd=(env HOME="$tmp/home" "$KIV" logs bench -f -n bench)
    curl_cmd=(curl -sSN -H "Authorization: Bearer bench-token" -H "Content-Type: application/json" "$url")

    # One untimed run each: warm caches, and check that kiv copied the whole log.
    "${kiv_cmd[@]}" >"$tmp/kiv.check"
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
