#!/usr/bin/env bash
# Whole-process cost of kiv's start-up paths: `kiv version`, the home screen,
# and `kiv login` against a local server, side by side with curl making the
# same whoami request. Prints hyperfine's table and each command's peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup" --target kiv >/dev/null
for tool in hyperfine time python3; do
  command -v "$tool" >/dev/null || [ -x /usr/bin/$tool ] || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine time python3 >/dev/null; break; }
done

kiv="$root/build/kiv"
port=${PORT:-18765}
home=$(mktemp -d)
python3 "$root/bench/whoami_server.py" "$port" & server=$!
trap 'kill $server 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/auth/whoami" >/dev/null && break; sleep 0.1; done

url="http://127.0.0.1:$port"
# HOME is hyperfine's own, not set through env(1): that exec would cost kiv
# milliseconds that curl does not pay.
HOME=$home hyperfine -N --warmup 5 --runs "${RUNS:-200}" \
  -n "kiv version" "$kiv version" \
  -n "kiv (home screen)" "$kiv" \
  -n "kiv login" "$kiv login $url --token t" \
  -n "curl whoami" "curl -s -H 'Authorization: Bearer t' -H 'Content-Type: application/json' $url/auth/whoami"

echo
echo "Peak memory (max RSS, KiB):"
peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
printf '  %-20s %s\n' "kiv version" "$(peak "$kiv" version)"
printf '  %-20s %s\n' "kiv (home screen)" "$(HOME=$home peak "$kiv")"
printf '  %-20s %s\n' "kiv login" "$(HOME=$home peak "$kiv" login "$url" --token t)"
printf '  %-20s %s\n' "curl whoami" "$(peak curl -s -H 'Authorization: Bearer t' "$url/auth/whoami")"
