#!/usr/bin/env python3
"""A tiny stand-in for the platform's session endpoints, for bench/run_stream.sh.

  POST /agents/{agent}/sessions   -> {"name": "bench-session"}
  GET  /agents/{name}/stream      -> a Server-Sent Events body of --events events

The events are a realistic mix of what an agent's turn produces: a few
thinking pieces, a burst of partial message pieces, the whole message, a tool
call with its arguments and the tool's result, and a closing idle event. The
body is built once at start, so the server costs the same for every client.

--pace event: one chunk (and one send) per event, as a live platform flushes.
--pace burst: the body in 64 KiB chunks, to show the client's own ceiling.

Prints the port it listens on, then serves until killed.
"""
import argparse
import json
import sys

from chunked_server import send_chunked, send_plain, serve


def build_events(n):
    words = ("The", "build", "failed", "because", "the", "cache", "key", "changed", "—", "réessayer",
             "after", "pinning", "the", "toolchain", "version", "in", "CI.")
    events = [{"type": "stream.connected"}]
    turn = 0
    while len(events) < n - 1:
        turn += 1
        for i in range(3):
            events.append({"type": "agent.thinking", "partial": True, "content": f"step {i} of turn {turn} "})
        pieces = [w + " " for w in words]
        for p in pieces:
            events.append({"type": "agent.message", "partial": True, "content": p})
        events.append({"type": "agent.message", "content": "".join(pieces)})
        events.append({"type": "agent.tool_use", "name": "bash",
                       "input": {"command": f"grep -rn 'cache_key' src/ | head -n {turn % 50}",
                                 "cwd": "/workspace/repo", "timeout": 120}})
        events.append({"type": "agent.tool_result",
                       "result": f"src/ci/cache.py:{turn}: cache_key = hash(lockfile) + toolchain_version\n" * 3})
        if turn % 7 == 0:
            events.append({"type": "agent.tool_use", "name": "read_file", "input": {"path": "README.md"}})
            events.append({"type": "agent.tool_result", "result": {"lines": 120, "truncated": False}})
    events = events[:n - 1]
    events.append({"type": "session.status_idle"})
    return events


def build_body(n):
    lines = []
    for i, e in enumerate(build_events(n)):
        lines.append(f"id: {i}\nevent: message\ndata: {json.dumps(e)}\n\n")
    return [s.encode() for s in lines]


def answer(sock, method, path, chunks):
    if method == "POST" and path.endswith("/sessions"):
        send_plain(sock, b"201 Created", b"application/json", b'{"name": "bench-session"}')
        return True
    if method == "GET" and path.endswith("/stream"):
        send_chunked(sock, b"Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n", chunks)
        return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=100_000)
    ap.add_argument("--pace", choices=("event", "burst"), default="event")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    serve(build_body(a.events), a.pace == "burst", a.port, answer)

if __name__ == "__main__":
    sys.exit(main())
