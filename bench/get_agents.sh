#!/usr/bin/env bash
# `kiv get agents` against a local server answering 1, 100 and 10,000 agents,
# side by side with curl fetching the same answer: whole-process time
# (hyperfine) and peak resident memory (GNU time). A fourth size, 100,000,
# shows whether the cost per row stays flat (rendering linear in rows).
#
#   bench/get_agents.sh [path/to/kiv]      (default: build/kiv)
#
# Needs hyperfine, GNU time (/usr/bin/time), curl and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KIV=$(realpath "${1:-$here/../build/kiv}")
[ -x "$KIV" ] || { echo "no kiv binary at $KIV" >&2; exit 1; }
for tool in hyperfine curl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing: GNU time (/usr/bin/time; Debian package 'time')" >&2; exit 1; }

SIZES=(1 100 10000)
LINEAR=100000
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/agents_server.py" "${SIZES[@]}" "$LINEAR" >"$work/port" &
server=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "the bench server did not start" >&2; exit 1; }

# One HOME per size, each logged in to its own list.
home_for() {
  local n=$1 home="$work/home-$1"
  mkdir -p "$home/.kiv"
  chmod 700 "$home/.kiv"
  printf '{"version": 1, "contexts": {"bench": {"url": "http://127.0.0.1:%s/n%s", "token": "bench", "namespace": "*"}}, "currentContext": "bench"}\n' \
    "$port" "$n" >"$home/.kiv/config.json"
  chmod 600 "$home/.kiv/config.json"
  echo "$home"
}

url_for() { echo "http://127.0.0.1:$port/n$1/agents"; }

# Sanity: every size renders one line per agent plus the title, header, rule
# and empty lines.
for n in "${SIZES[@]}" "$LINEAR"; do
  home=$(home_for "$n")
  lines=$(HOME="$home" "$KIV" get agents | wc -l)
  [ "$lines" -eq $((n + 6)) ] || { echo "kiv printed $lines lines for $n agents" >&2; exit 1; }
done

run_hyperfine() {
  local n=$1 runs=$2 home url
  home="$work/home-$n"
  url=$(url_for "$n")
  # HOME is hyperfine's own, not set through env(1): that exec would cost kiv
  # milliseconds that curl does not pay.
  HOME=$home hyperfine -N --warmup 5 --min-runs "$runs" --style none --export-json "$work/time-$n.json" \
    -n "kiv" "$KIV get agents" \
    -n "curl" "curl -sS -H 'Authorization: Bearer bench' -H 'Content-Type: application/json' $url" >/dev/null
}

peak_kb() {  # the largest of five runs' maximum resident set size
  local best=0 kb
  for _ in 1 2 3 4 5; do
    kb=$( { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -n1)
    [ "$kb" -gt "$best" ] && best=$kb
  done
  echo "$best"
}

for n in "${SIZES[@]}"; do run_hyperfine "$n" 100; done
run_hyperfine "$LINEAR" 10

{
  for n in "${SIZES[@]}" "$LINEAR"; do
    home="$work/home-$n"
    echo "$n $(HOME="$home" peak_kb "$KIV" get agents) $(peak_kb curl -sS -H 'Authorization: Bearer bench' "$(url_for "$n")")"
  done
} >"$work/memory"

python3 - "$work" "${SIZES[@]}" "$LINEAR" <<'PY'
import json, sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
mem = {int(l.split()[0]): l.split()[1:] for l in open(f"{work}/memory")}
t = {}
print(f"{'agents':>7}  {'kiv ms':>14}  {'curl ms':>14}  {'kiv/curl':>8}  {'kiv KB':>8}  {'curl KB':>8}")
for n in sizes:
    r = {x["command"]: x for x in json.load(open(f"{work}/time-{n}.json"))["results"]}
    k, c = r["kiv"], r["curl"]
    t[n] = (k["mean"], c["mean"])
    print(f"{n:>7}  {k['mean']*1e3:8.2f} ±{k['stddev']*1e3:5.2f}  {c['mean']*1e3:8.2f} ±{c['stddev']*1e3:5.2f}"
          f"  {k['mean']/c['mean']:8.2f}  {mem[n][0]:>8}  {mem[n][1]:>8}")
print()
print("cost per extra agent (kiv minus curl, marginal between sizes):")
for a, b in zip(sizes, sizes[1:]):
    per = ((t[b][0] - t[b][1]) - (t[a][0] - t[a][1])) / (b - a)
    print(f"  {a:>6} -> {b:>6}: {per*1e6:7.2f} us/agent")
PY
