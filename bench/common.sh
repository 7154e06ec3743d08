# Shared by the side-by-side benchmarks (kiv beside curl): sourced after
# KIV is set. Gives $tmp (removed at exit) with a HOME for kiv in $tmp/home,
# a local server started and stopped by start_server/stop_server, one timed
# run at a time, and the figures of the runs.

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

# start_server CMD...: a server that prints its port on its first line; kiv's
# context points at it. Sets $port.
start_server() {
  "$@" >"$tmp/port" &
  server=$!
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
  port=$(head -n1 "$tmp/port")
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

# run NAME CMD...: one timed run in $tmp/work with HOME=$tmp/home (set here,
# not through env(1), whose own exec would cost kiv milliseconds that curl
# does not pay), its output to $RUN_OUT (/dev/null unless set); appends
# "ns rss_kb" to $tmp/NAME.
run() {
  local name=$1; shift
  local t0 t1
  t0=$(now_ns)
  (cd "$tmp/work" && HOME="$tmp/home" /usr/bin/time -v -o "$tmp/time.txt" "$@" >"${RUN_OUT:-/dev/null}")
  t1=$(now_ns)
  echo "$((t1 - t0)) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")" >>"$tmp/$name"
}

median_ms() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1e6}'; }
max_rss() { awk '$2 > m {m = $2} END {print m}' "$1"; }
