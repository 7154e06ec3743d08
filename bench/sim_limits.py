#!/usr/bin/env python3
"""kiv-sim under load it should shrug off: idle clients and a large
unauthenticated body. Bounded in count and time.

    bench/sim_limits.py [KIV_SIM [KIV [IDLE [NOFILE]]]]

Starts KIV_SIM (build/kiv-sim) with a descriptor limit of NOFILE (256), then:

1. opens IDLE (2000) connections that send nothing, or half a request line,
   and times `curl` fetching /agents with the demo token while they wait, as
   the first request after them and as the median of ten;
2. posts 1.5 GB announced (sending at most 256 MB) to /files without a token
   and reports when the refusal came and how much memory the simulator took.

Prints the simulator's threads and peak memory (VmHWM) after each step.
A valid request that is not answered within 10 seconds counts as failed.
"""
import os
import socket
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sim = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(root, "build", "kiv-sim")
idle_count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
nofile = int(sys.argv[4]) if len(sys.argv) > 4 else 256


def status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split(":", 1)[1].strip()
    return "?"


def report(pid, what):
    print(f"{what:<44} threads {status(pid, 'Threads'):>5}   peak memory {status(pid, 'VmHWM'):>12}")


def timed_get(port, token):
    t0 = time.monotonic()
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "10", "-H",
                        f"Authorization: Bearer {token}", f"http://127.0.0.1:{port}/agents"],
                       capture_output=True, text=True)
    return time.monotonic() - t0, r.stdout


proc = subprocess.Popen(["/bin/sh", "-c", f'ulimit -n {nofile} && exec "$0" --port 0', sim],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    lines = [proc.stdout.readline() for _ in range(3)]
    url = lines[0].split(" ", 1)[1].strip()
    token = lines[2].split(" ", 1)[1].strip()
    port = int(url.rsplit(":", 1)[1])
    report(proc.pid, "started")

    idle = []
    refused = 0
    for i in range(idle_count):
        s = socket.socket()
        s.setblocking(True)
        try:
            s.connect(("127.0.0.1", port))
            if i % 2:
                s.send(b"GET /agents HTTP/1.1\r\nHo")
            idle.append(s)
        except OSError:
            refused += 1
            s.close()
    report(proc.pid, f"{len(idle)} idle connections ({refused} not made)")
    first, code = timed_get(port, token)
    print(f"first request among them: {first * 1000:.1f} ms, status {code}")
    times = []
    for _ in range(10):
        t, code = timed_get(port, token)
        times.append(t if code == "200" else float("inf"))
    print(f"median of ten among them: {statistics.median(times) * 1000:.1f} ms")
    for s in idle:
        s.close()

    s = socket.create_connection(("127.0.0.1", port))
    s.send(b"POST /files HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
           b"Content-Length: 1500000000\r\n\r\n")
    s.setblocking(False)
    block = b"x" * (1 << 20)
    sent = 0
    t0 = time.monotonic()
    while sent < (256 << 20) and time.monotonic() - t0 < 20:
        try:
            sent += s.send(block)
        except BlockingIOError:
            time.sleep(0.001)
            try:
                if s.recv(1, socket.MSG_PEEK):
                    break
            except BlockingIOError:
                pass
        except OSError:
            break
    s.setblocking(True)
    s.settimeout(10)
    try:
        answer = s.recv(200).split(b"\r\n", 1)[0].decode()
    except OSError as e:
        answer = f"no answer ({e})"
    s.close()
    print(f"1.5 GB unauthenticated upload: '{answer}' after {sent >> 20} MB sent")
    report(proc.pid, "after it")
finally:
    proc.terminate()
    proc.wait()
