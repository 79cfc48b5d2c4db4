#!/usr/bin/env python3
"""Process, service and interface item benchmark: the latency of proc.num[], proc_info,
services and net.if.in[127.0.0.1] asked one at a time of an agent under Wine, with a
number of helper processes running, against agent.ping (the cost of a request itself) in
the same run.

    bench/items_bench.py --processes 200 --requests 200 [--reference OTHER/bin]

With --reference, the agent of another build (its bin folder, e.g. a copy of main's) runs
beside this one against the same helpers, each key asked of both in turn, and the table
shows both and their ratio.

The script starts the agents (console mode, a generated configuration on a free loopback
port each) and the helpers itself, and ends them all afterwards."""
import argparse
import os
import pathlib
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time


ROOT = pathlib.Path(__file__).resolve().parents[1]
BIN = ROOT / os.environ.get("NVN_BUILD", "build/windows") / "bin"


def wine_env():
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "windows" / "wineprefix"))
    return env


def winpath(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def frame(payload):
    return b"NVND\x01" + struct.pack("<Q", len(payload)) + payload


def ask(port, key):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(frame(key.encode()))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data[13:]


def free_port(taken=()):
    """A free loopback port that ListenPort accepts (up to 32767)."""
    for _ in range(200):
        port = random.randint(20000, 32000)
        if port in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    sys.exit("no free port")


def start_agent(port, workdir, bin_dir, tag):
    conf = pathlib.Path(workdir) / ("bench_%s.conf" % tag)
    conf.write_text("Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nLogFile=%s\n"
                    % (port, winpath(pathlib.Path(workdir) / ("bench_%s.log" % tag))))
    proc = subprocess.Popen(["wine", str(bin_dir / "norvane_agentd.exe"), "-c", winpath(conf)], env=wine_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.2)
    proc.kill()
    sys.exit("the agent did not start")


def measure(port, key, requests):
    latencies = []
    answer = ask(port, key)
    for _ in range(requests):
        started = time.perf_counter()
        ask(port, key)
        latencies.append(time.perf_counter() - started)
    latencies.sort()
    n = len(latencies)
    return answer, latencies[n // 2] * 1000, latencies[min(n - 1, n * 95 // 100)] * 1000, sum(latencies) / n * 1000


def stop_agent(agent):
    agent.send_signal(signal.SIGINT)
    try:
        agent.wait(timeout=15)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait()


# proc.num[nosuch.exe] lists the processes and matches none: the cost of the listing alone.
KEYS = ("agent.ping", "proc.num[nosuch.exe]", "proc.num[]", "proc.num[bench_sleeper.exe]",
        "proc_info[bench_sleeper.exe,wkset]", "services", "net.if.in[127.0.0.1]")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--processes", type=int, default=200)
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--reference", type=pathlib.Path, help="the bin folder of another build to measure beside")
    args = parser.parse_args()

    builds = [("this", BIN)] + ([("reference", args.reference.resolve())] if args.reference else [])
    ports = []
    for _ in builds:
        ports.append(free_port(ports))
    helpers = []
    agents = []
    with tempfile.TemporaryDirectory() as workdir:
        sleeper = pathlib.Path(workdir) / "bench_sleeper.exe"
        shutil.copy(BIN / "spawn_child.exe", sleeper)
        try:
            for (tag, bin_dir), port in zip(builds, ports):
                agents.append(start_agent(port, workdir, bin_dir, tag))
            for _ in range(args.processes):
                helpers.append(subprocess.Popen(["wine", str(sleeper), "sleep", "600000"], env=wine_env(),
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            deadline = time.time() + 300
            for port in ports:
                while int(ask(port, "proc.num[bench_sleeper.exe]")) < args.processes:
                    if time.time() > deadline:
                        sys.exit("the helper processes did not start")
                    time.sleep(0.5)

            print("helpers %d, processes %s, services %d" % (
                args.processes, ask(ports[0], "proc.num[]").decode(), len(ask(ports[0], "services").split(b"\n")) - 1))
            for key in KEYS:
                rows = []
                for (tag, _), port in zip(builds, ports):
                    answer, p50, p95, mean = measure(port, key, args.requests)
                    rows.append(p50)
                    print("%-36s %-9s p50 %7.2f ms  p95 %7.2f ms  mean %7.2f ms  (%d requests)"
                          % (key, tag, p50, p95, mean, args.requests))
                if len(rows) == 2:
                    print("%-36s reference/this p50 ratio %.1f" % (key, rows[1] / rows[0]))
        finally:
            for proc in helpers:
                proc.kill()
            for proc in helpers:
                proc.wait()
            for agent in agents:
                stop_agent(agent)


if __name__ == "__main__":
    main()
