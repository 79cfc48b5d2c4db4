#!/usr/bin/env python3
"""Process, service and interface item benchmark: the latency of proc.num[], services
and net.if.in[127.0.0.1] asked one at a time of an agent under Wine, with a number of
helper processes running, against agent.ping (the cost of a request itself) in the
same run.

    bench/items_bench.py --processes 200 --requests 200

The script starts the agent (console mode, a generated configuration on a free loopback
port) and the helpers itself, and ends them all afterwards."""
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


def free_port():
    """A free loopback port that ListenPort accepts (up to 32767)."""
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    sys.exit("no free port")


def start_agent(port, workdir):
    conf = pathlib.Path(workdir) / "bench.conf"
    conf.write_text("Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nLogFile=%s\n"
                    % (port, winpath(pathlib.Path(workdir) / "bench.log")))
    proc = subprocess.Popen(["wine", str(BIN / "norvane_agentd.exe"), "-c", winpath(conf)], env=wine_env(),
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--processes", type=int, default=200)
    parser.add_argument("--requests", type=int, default=200)
    args = parser.parse_args()

    port = free_port()
    helpers = []
    with tempfile.TemporaryDirectory() as workdir:
        sleeper = pathlib.Path(workdir) / "bench_sleeper.exe"
        shutil.copy(BIN / "spawn_child.exe", sleeper)
        agent = start_agent(port, workdir)
        try:
            for _ in range(args.processes):
                helpers.append(subprocess.Popen(["wine", str(sleeper), "sleep", "600000"], env=wine_env(),
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
            deadline = time.time() + 300
            while int(ask(port, "proc.num[bench_sleeper.exe]")) < args.processes:
                if time.time() > deadline:
                    sys.exit("the helper processes did not start")
                time.sleep(0.5)

            print("helpers %d, processes %s, services %d" % (
                args.processes, ask(port, "proc.num[]").decode(), len(ask(port, "services").split(b"\n")) - 1))
            for key in ("agent.ping", "proc.num[]", "proc.num[bench_sleeper.exe]", "services",
                        "net.if.in[127.0.0.1]"):
                answer, p50, p95, mean = measure(port, key, args.requests)
                print("%-28s p50 %7.2f ms  p95 %7.2f ms  mean %7.2f ms  (%d requests)"
                      % (key, p50, p95, mean, args.requests))
        finally:
            for proc in helpers:
                proc.kill()
            for proc in helpers:
                proc.wait()
            agent.send_signal(signal.SIGINT)
            try:
                agent.wait(timeout=15)
            except subprocess.TimeoutExpired:
                agent.kill()


if __name__ == "__main__":
    main()
