#!/usr/bin/env python3
"""A minimal platform stand-in for the start-up benchmark: answers
GET /auth/whoami on 127.0.0.1 (port given as the first argument)."""
import http.server
import json
import sys

BODY = json.dumps({"namespace": "bench", "tokenName": "bench-token", "description": "benchmark"}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
