#!/usr/bin/env python3
"""A stand-in for the platform's file store, for bench/upload_download.sh.

  POST /files                 -> reads the whole body (Content-Length), answers
                                 {"name": "bench-file", "version": 1} and records
                                 the number of body bytes it received
  GET  /files/{name}/content  -> --size bytes, with a Content-Disposition header

The download body is built once at start, so the server costs the same for
every client. Prints the port it listens on, then serves until killed.
"""
import argparse
import json
import socket
import socketserver
import sys


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        sock = self.connection
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(65536)
            if not chunk:
                return
            head += chunk
        head, rest = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        if method == "POST" and path.split("?")[0] == "/files":
            length = int(headers.get("content-length", "0"))
            got = len(rest)
            buf = bytearray(1 << 20)
            while got < length:
                n = sock.recv_into(buf)
                if n == 0:
                    return
                got += n
            body = json.dumps({"name": "bench-file", "version": 1, "received": got}).encode()
            sock.sendall(b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            return
        if method == "GET" and path.split("?")[0].endswith("/content"):
            data = self.server.data
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Disposition: attachment; filename=\"bench.bin\"\r\nContent-Length: "
                         + str(len(data)).encode() + b"\r\nConnection: close\r\n\r\n")
            view = memoryview(data)
            for i in range(0, len(data), 1 << 20):
                sock.sendall(view[i:i + (1 << 20)])
            return
        sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=100_000_000)
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    srv = Server(("127.0.0.1", a.port), Handler)
    srv.data = bytes(range(256)) * (a.size // 256) + bytes(a.size % 256)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
