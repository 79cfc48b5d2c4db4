#!/usr/bin/env python3
"""Web item benchmark: net.tcp.service.perf[http] and web.page.get of a 1 MB page, asked
of an agent under Wine one request at a time, next to a plain Winsock fetch of the same
page (bench/web_fetch_raw.exe) under Wine in the same run; prints the time per request.

    bench/web_bench.py --requests 50

The page comes from a local HTTP server this script starts; the agent is started under
Wine on a free port and stopped afterwards."""
import argparse
import http.server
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
BUILD = ROOT / os.environ.get("NVN_BUILD", "build/windows")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from passive_bench import frame, start_agent  # noqa: E402


def free_port():
    """A free port inside the range ListenPort accepts (the system's own choice is above it)."""
    import random
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    sys.exit("no free port")


def page_server(size):
    body = b"x" * size

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def ask(port, key):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(frame(key.encode()))
        data = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    return data[13:]


def per_request(port, key, requests, check):
    started = time.perf_counter()
    for _ in range(requests):
        answer = ask(port, key)
        if not check(answer):
            sys.exit("unexpected answer to %s: %r" % (key, answer[:80]))
    return (time.perf_counter() - started) * 1000 / requests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=50)
    parser.add_argument("--size", type=int, default=1 << 20)
    args = parser.parse_args()

    server = page_server(args.size)
    web = server.server_address[1]
    agent_port = free_port()
    with tempfile.TemporaryDirectory() as workdir:
        proc = start_agent(agent_port, workdir)
        try:
            perf = per_request(agent_port, "net.tcp.service.perf[http,127.0.0.1,%d]" % web, args.requests,
                               lambda a: float(a) > 0)
            get = per_request(agent_port, "web.page.get[127.0.0.1,,%d]" % web, args.requests,
                              lambda a: a.startswith(b"HTTP/1.") and len(a) >= 65000)
            inside = [float(ask(agent_port, "web.page.perf[127.0.0.1,,%d]" % web)) * 1000 for _ in range(10)]
        finally:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", str(BUILD / "wineprefix"))
    raw = subprocess.run(["wine", str(BUILD / "bench" / "web_fetch_raw.exe"), str(web), str(args.requests)],
                         env=env, capture_output=True, text=True, timeout=600)
    server.shutdown()
    if raw.returncode != 0:
        sys.exit("web_fetch_raw failed: %s" % raw.stderr)

    print("page of %d bytes, %d requests each, one at a time" % (args.size, args.requests))
    print("net.tcp.service.perf[http]  %8.3f ms per request (passive round trip)" % perf)
    print("web.page.get                %8.3f ms per request (passive round trip)" % get)
    print("web.page.perf (its value)   %8.3f ms per fetch, median of 10" % sorted(inside)[5])
    print("raw Winsock fetch           %8s" % raw.stdout.strip())


if __name__ == "__main__":
    main()
