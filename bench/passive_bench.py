#!/usr/bin/env python3
"""Passive-check benchmark: N concurrent clients ask a running agent for agent.ping,
framed and bare, and the script prints requests per second and latency percentiles.

    bench/passive_bench.py --port 10050 --clients 8 --seconds 10

With --start the script starts the agent under Wine itself (console mode, a generated
configuration on the given port) and stops it afterwards."""
import argparse
import os
import pathlib
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def frame(payload):
    return b"NVND\x01" + struct.pack("<Q", len(payload)) + payload


def one_request(port, payload):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(payload)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    if data[13:] != b"1":
        raise RuntimeError("unexpected answer %r" % data)


def run(port, clients, seconds, payload):
    latencies, errors = [], [0]
    lock = threading.Lock()
    stop_at = time.time() + seconds

    def client():
        mine = []
        while time.time() < stop_at:
            started = time.perf_counter()
            try:
                one_request(port, payload)
                mine.append(time.perf_counter() - started)
            except (OSError, RuntimeError):
                with lock:
                    errors[0] += 1
        with lock:
            latencies.extend(mine)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    latencies.sort()
    n = len(latencies)
    if n == 0:
        return 0.0, 0.0, 0.0, errors[0]
    return n / seconds, latencies[n // 2] * 1000, latencies[min(n - 1, n * 99 // 100)] * 1000, errors[0]


def start_agent(port, workdir):
    exe = ROOT / os.environ.get("NVN_BUILD", "build/windows") / "bin" / "norvane_agentd.exe"
    conf = pathlib.Path(workdir) / "bench.conf"
    log = pathlib.Path(workdir) / "bench.log"
    conf.write_text("Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nStartAgents=8\nLogFile=Z:%s\n"
                    % (port, str(log).replace("/", "\\")))
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "windows" / "wineprefix"))
    proc = subprocess.Popen(["wine", str(exe), "-c", "Z:" + str(conf).replace("/", "\\")],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.2)
    proc.kill()
    sys.exit("the agent did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=10050)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--start", action="store_true", help="start the agent under Wine")
    args = parser.parse_args()

    proc = None
    with tempfile.TemporaryDirectory() as workdir:
        if args.start:
            proc = start_agent(args.port, workdir)
        try:
            for name, payload in (("framed", frame(b"agent.ping")), ("bare", b"agent.ping\n")):
                rate, p50, p99, errors = run(args.port, args.clients, args.seconds, payload)
                print("%-6s clients=%d  %.0f req/s  p50 %.2f ms  p99 %.2f ms  errors %d"
                      % (name, args.clients, rate, p50, p99, errors))
        finally:
            if proc is not None:
                proc.send_signal(signal.SIGINT)
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()


if __name__ == "__main__":
    main()
