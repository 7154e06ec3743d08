#!/usr/bin/env python3
"""A tiny stand-in for the platform's log endpoint, for bench/logs_follow.sh.

  GET /agents/{name}/logs?...   -> a chunked text/plain body of --lines lines

The lines look like a container's log: a time stamp, a level, a logger name
and a message of varied length, now and then with non-ASCII text. The body is
built once at start, so the server costs the same for every client.

--pace line:  one chunk (and one send) per line, as a live log is written.
--pace burst: the body in 64 KiB chunks, to show the client's own ceiling.

Prints the port it listens on, then serves until killed.
"""
import argparse
import socket
import socketserver
import sys


def build_lines(n):
    levels = ("INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR")
    loggers = ("agent.loop", "tools.bash", "http.client", "scheduler", "memory.store")
    words = ("request", "completed", "in", "ms", "cache", "miss", "for", "key", "retrying", "after",
             "backoff", "réessayer", "tool", "call", "returned", "bytes", "from", "upstream", "—", "ok")
    lines = []
    for i in range(n):
        ms = i * 7
        stamp = "2024-05-01T%02d:%02d:%02d.%03dZ" % ((ms // 3_600_000) % 24, (ms // 60_000) % 60,
                                                    (ms // 1000) % 60, ms % 1000)
        msg = " ".join(words[(i * 7 + k) % len(words)] for k in range(4 + i % 13))
        lines.append(f"{stamp} {levels[i % len(levels)]:5} [{loggers[i % len(loggers)]}] {msg} id={i}\n")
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
        if method == "GET" and path.split("?")[0].endswith("/logs"):
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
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
    ap.add_argument("--lines", type=int, default=200_000)
    ap.add_argument("--pace", choices=("line", "burst"), default="line")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    pieces = build_lines(a.lines)
    if a.pace == "burst":
        body = b"".join(pieces)
        pieces = [body[i:i + 65536] for i in range(0, len(body), 65536)]
    srv = Server(("127.0.0.1", a.port), Handler)
    srv.chunks = pieces
    print(srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
