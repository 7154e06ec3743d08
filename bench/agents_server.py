#!/usr/bin/env python3
"""A tiny stand-in for the platform's agent list, for bench/get_agents.sh.

GET /n{COUNT}/agents answers a JSON array of COUNT agent summaries (the
bodies are built once at start, so the server's own cost per request is
small and the same for every client). The chosen port is printed on the
first line of standard output.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COUNTS = [int(c) for c in (sys.argv[1:] or ["1", "100", "10000"])]
PHASES = ["Running", "Pending", "Creating", "Failed", "Scheduled"]


def agent(i):
    task = i % 4 == 0
    return {
        "name": f"agent-{i:05d}",
        "namespace": f"team-{i % 7}",
        "type": "task" if task else "service",
        "phase": PHASES[i % len(PHASES)],
        "uptime": f"{i % 30}d{i % 24}h",
        "models": ["claude-sonnet-4", "gpt-4.1-mini"][: 1 + i % 2],
        "pods": "" if task else f"{i % 3}/2",
        "tokensToday": (i * 7919) % 3_000_000,
        "costTodayUSD": round(((i * 31) % 20000) / 100.0, 2),
        "url": "" if task else f"https://agent-{i:05d}.apps.example.test",
        "services": ["github", "slack"][: i % 3],
        "skills": ["triage", {"name": "review"}][: i % 3],
    }


BODIES = {f"/n{n}/agents": json.dumps([agent(i) for i in range(n)]).encode() for n in COUNTS}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = BODIES.get(self.path.split("?", 1)[0])
        status = 200
        if body is None:
            status, body = 404, b'{"detail": "no such list"}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
