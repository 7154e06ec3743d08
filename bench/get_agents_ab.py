#!/usr/bin/env python3
"""`kiv get agents` of two or more builds side by side with curl, interleaved.

    bench/get_agents_ab.py AGENTS ROUNDS KIV [KIV...]

Each round runs every build and curl once, in turn (the order reversed every
other round), against a local server answering AGENTS agents; prints each
one's median wall time and its ratio to curl's. On a machine whose speed
drifts from minute to minute (a shared virtual machine), taking the programs
in turn keeps the drift out of the comparison, which blocks of runs of one
program after the other (hyperfine) do not.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
agents, rounds, builds = sys.argv[1], int(sys.argv[2]), [os.path.abspath(b) for b in sys.argv[3:]]
if not builds:
    sys.exit(__doc__)

with tempfile.TemporaryDirectory() as work:
    server = subprocess.Popen([sys.executable, os.path.join(here, "agents_server.py"), agents], stdout=subprocess.PIPE,
                              text=True)
    try:
        port = server.stdout.readline().split()[0]
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".kiv"), mode=0o700)
        config = os.path.join(home, ".kiv", "config.json")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write('{"version": 1, "contexts": {"bench": {"url": "http://127.0.0.1:%s/n%s", "token": "bench", '
                    '"namespace": "*"}}, "currentContext": "bench"}\n' % (port, agents))
        env = dict(os.environ, HOME=home)
        commands = [[b, "get", "agents"] for b in builds]
        commands.append(["curl", "-sS", "-H", "Authorization: Bearer bench",
                         "http://127.0.0.1:%s/n%s/agents" % (port, agents)])
        times = [[] for _ in commands]
        devnull = os.open(os.devnull, os.O_WRONLY)
        for r in range(rounds + 3):  # the first three warm the caches
            order = list(range(len(commands)))
            if r % 2:
                order.reverse()
            for i in order:
                start = time.perf_counter()
                pid = os.posix_spawnp(commands[i][0], commands[i], env, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
                _, status = os.waitpid(pid, 0)
                if status != 0:
                    sys.exit("%s failed" % " ".join(commands[i]))
                if r >= 3:
                    times[i].append((time.perf_counter() - start) * 1000)
        curl = statistics.median(times[-1])
        for command, t in zip(commands, times):
            m = statistics.median(t)
            print("%-40s median %7.2f ms  %.3f x curl" % (command[0], m, m / curl))
    finally:
        server.kill()
        server.wait()
