#!/usr/bin/env python3
"""Web item benchmark: net.tcp.service.perf[http] and web.page.get of a 1 MB page, asked
of an agent under Wine one request at a time, next to a plain Winsock fetch of the same
page (bench/web_fetch_raw.exe) under Wine in the same run; prints the time per request.
The fetch as the agent times it (web.page.perf) and the plain fetch are compared alike:
both after one fetch that is not timed, the same count, the same statistics.

    bench/web_bench.py --requests 200

The page comes from a local HTTP server this script starts; the agent is started under
Wine on a free port and stopped afterwards."""
import argparse
import http.server
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from items_bench import BIN, ask, free_port, measure, start_agent, wine_env  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / os.environ.get("NVN_BUILD", "build/windows")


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--size", type=int, default=1 << 20)
    args = parser.parse_args()

    server = page_server(args.size)
    web = server.server_address[1]
    port = free_port()
    rows = []
    with tempfile.TemporaryDirectory() as workdir:
        proc = start_agent(port, workdir, BIN, "web")
        try:
            for key, check in (("net.tcp.service.perf[http,127.0.0.1,%d]" % web, lambda a: float(a) > 0),
                               ("web.page.get[127.0.0.1,,%d]" % web, lambda a: a.startswith(b"HTTP/1.1 200"))):
                answer, p50, p95, mean = measure(port, key, args.requests)
                if not check(answer):
                    sys.exit("unexpected answer to %s: %r" % (key, answer[:80]))
                rows.append((key.split("[")[0], p50, p95, mean))
            perf = "web.page.perf[127.0.0.1,,%d]" % web
            ask(port, perf)
            inside = sorted(float(ask(port, perf)) * 1000 for _ in range(args.requests))
        finally:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
    raw = subprocess.run(["wine", str(BUILD / "bench" / "web_fetch_raw.exe"), str(web), str(args.requests)],
                         env=wine_env(), capture_output=True, text=True, timeout=600)
    server.shutdown()
    if raw.returncode != 0:
        sys.exit("web_fetch_raw failed: %s" % raw.stderr)

    fields = raw.stdout.split()
    fetched = dict(zip(fields[0::2], fields[1::2]))
    n = len(inside)
    print("page of %d bytes, %d requests each after one not timed, one at a time" % (args.size, args.requests))
    for name, p50, p95, mean in rows:
        print("%-22s p50 %7.3f ms  p95 %7.3f ms  mean %7.3f ms  (passive round trip)" % (name, p50, p95, mean))
    print("%-22s p50 %7.3f ms  p95 %7.3f ms  mean %7.3f ms  (the fetch as the agent times it)" % (
        "web.page.perf value", inside[n // 2], inside[min(n - 1, n * 95 // 100)], sum(inside) / n))
    print("%-22s p50 %7.3f ms  p95 %7.3f ms  mean %7.3f ms  (%s bytes a fetch)" % (
        "raw Winsock fetch", float(fetched["p50"]), float(fetched["p95"]), float(fetched["mean"]), fetched["bytes"]))
    print("web.page.perf / raw fetch: p50 %.2f, mean %.2f" % (inside[n // 2] / float(fetched["p50"]),
                                                           (sum(inside) / n) / float(fetched["mean"])))


if __name__ == "__main__":
    main()
