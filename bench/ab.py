#!/usr/bin/env python3
"""Builds of kiv side by side with curl on the three paths users feel most.

    bench/ab.py [--rounds N] [--instructions] KIV [KIV...]

Workloads: `kiv version` against `curl --version`; `kiv get agents` of 100
and of 10,000 agents against curl fetching the same answer; `kiv run` over a
burst of 100,000 events against `curl -N` reading the same stream.

Each round runs every build and curl once, in turn (the order reversed every
other round), so the drift of a shared machine stays out of the comparison.
Prints, per workload and program, the median wall time, the median CPU time
(user + system, less disturbed by other load than the wall clock) and the
ratio of each to curl's. With --instructions, each program also runs once
under `valgrind --tool=callgrind`, whose instruction counts repeat exactly
from run to run; they include the dynamic loader's work.

Each speed trick of the code has a program beside it that times the trick
against its plain form inside one process, on the same input (a list of
10,000 agents, or a burst of 100,000 events), and prints both; they assert
nothing and are built on request:

    cmake --build build --target perftests
    build/json_split_perftest    # the splitter's wide scans (util/json_split.cpp)
    build/scan_perftest          # an event stream's lines, texts and keys (util/scan.cpp)
    build/table_perftest         # the table's prefault (util/table.cpp)
    build/text_perftest          # word-wide forms of the cell paths (util/text.cpp)

A trick stays where this script, comparing a build with it against one
without, shows a difference on a whole run.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def start(argv):
    server = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    return server, server.stdout.readline().split()[0]


def write_config(home, url, namespace="bench"):
    os.makedirs(os.path.join(home, ".kiv"), mode=0o700, exist_ok=True)
    config = os.path.join(home, ".kiv", "config.json")
    with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write('{"version": 1, "contexts": {"bench": {"url": "%s", "token": "bench-token", "namespace": "%s"}}, '
                '"currentContext": "bench"}\n' % (url, namespace))


def spawn(argv, env, devnull):
    start_time = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start_time) * 1000
    if status != 0:
        sys.exit("%s failed" % " ".join(argv))
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def instructions(argv, env):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    found = re.search(r"Collected : (\d+)", out)
    return int(found.group(1)) if found else 0


def compare(title, commands, env, rounds, count):
    devnull = os.open(os.devnull, os.O_WRONLY)
    walls = [[] for _ in commands]
    cpus = [[] for _ in commands]
    for r in range(rounds + 2):  # the first two warm the caches
        order = list(range(len(commands)))
        if r % 2:
            order.reverse()
        for i in order:
            wall, cpu = spawn(commands[i][1], env, devnull)
            if r >= 2:
                walls[i].append(wall)
                cpus[i].append(cpu)
    print(title)
    curl_wall, curl_cpu = statistics.median(walls[-1]), statistics.median(cpus[-1])
    curl_ins = instructions(commands[-1][1], env) if count else 0
    for (name, argv), w, c in zip(commands, walls, cpus):
        mw, mc = statistics.median(w), statistics.median(c)
        line = "  %-28s wall %8.2f ms %6.3f x   cpu %8.2f ms %6.3f x" % (name, mw, mw / curl_wall, mc, mc / curl_cpu)
        if count:
            ins = instructions(argv, env)
            line += "   instructions %12d %6.3f x" % (ins, ins / curl_ins)
        print(line, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--instructions", action="store_true")
    ap.add_argument("--only", default="version,agents100,agents10000,stream")
    ap.add_argument("builds", nargs="+")
    a = ap.parse_args()
    builds = [os.path.abspath(b) for b in a.builds]
    names = [os.path.relpath(b) if len(os.path.relpath(b)) < 28 else "..." + b[-25:] for b in builds]
    only = a.only.split(",")

    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        env = dict(os.environ, HOME=home)
        write_config(home, "http://127.0.0.1:1")

        if "version" in only:
            commands = [(n, [b, "version"]) for n, b in zip(names, builds)] + [("curl", ["curl", "--version"])]
            compare("version", commands, env, a.rounds * 3, a.instructions)

        server, port = start([sys.executable, os.path.join(here, "agents_server.py"), "100", "10000"])
        try:
            for n in (100, 10000):
                if "agents%d" % n not in only:
                    continue
                write_config(home, "http://127.0.0.1:%s/n%d" % (port, n), "*")
                commands = [(nm, [b, "get", "agents"]) for nm, b in zip(names, builds)]
                commands.append(("curl", ["curl", "-sS", "-H", "Authorization: Bearer bench-token",
                                          "http://127.0.0.1:%s/n%d/agents" % (port, n)]))
                compare("get agents, %d agents" % n, commands, env, a.rounds, a.instructions)
        finally:
            server.kill()
            server.wait()

        if "stream" in only:
            server, port = start([sys.executable, os.path.join(here, "sse_server.py"), "--events", "100000",
                                  "--pace", "burst"])
            try:
                write_config(home, "http://127.0.0.1:%s" % port)
                url = "http://127.0.0.1:%s/agents/bench-session/stream?namespace=bench" % port
                commands = [(n, [b, "run", "bench", "--agent", "bench", "--task", "run the nightly bench", "-n",
                                 "bench"]) for n, b in zip(names, builds)]
                commands.append(("curl -N", ["curl", "-sSN", "-H", "Authorization: Bearer bench-token", "-H",
                                             "Accept: text/event-stream", "-o", "/dev/null", url]))
                compare("run, burst of 100,000 events", commands, env, max(3, a.rounds // 3), a.instructions)
            finally:
                server.kill()
                server.wait()


if __name__ == "__main__":
    main()
