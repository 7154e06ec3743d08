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
import sys

from chunked_server import send_chunked, serve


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


def answer(sock, method, path, chunks):
    if method == "GET" and path.endswith("/logs"):
        send_chunked(sock, b"Content-Type: text/plain; charset=utf-8\r\n", chunks)
        return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lines", type=int, default=200_000)
    ap.add_argument("--pace", choices=("line", "burst"), default="line")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    serve(build_lines(a.lines), a.pace == "burst", a.port, answer)

if __name__ == "__main__":
    sys.exit(main())
