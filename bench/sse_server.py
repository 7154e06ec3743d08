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
import socket
import socketserver
import sys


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


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.connection.recv(65536)
            if not chunk:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode()
        method, path, _ = request_line.split(" ", 2)
        sock = self.connection
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if method == "POST" and path.split("?")[0].endswith("/sessions"):
            body = b'{"name": "bench-session"}'
            sock.sendall(b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            return
        if method == "GET" and path.split("?")[0].endswith("/stream"):
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                         b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            for chunk in self.server.chunks:
                sock.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            sock.sendall(b"0\r\n\r\n")
            return
        sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", type=int, default=100_000)
    ap.add_argument("--pace", choices=("event", "burst"), default="event")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    pieces = build_body(a.events)
    if a.pace == "burst":
        body = b"".join(pieces)
        pieces = [body[i:i + 65536] for i in range(0, len(body), 65536)]
    srv = Server(("127.0.0.1", a.port), Handler)
    srv.chunks = pieces
    print(srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
