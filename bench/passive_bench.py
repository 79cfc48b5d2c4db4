#!/usr/bin/env python3
"""Passive-check benchmark: the agent against the bare reference server, both under Wine.

    bench/passive_bench.py [--rounds 3] [--seconds 5] [--clients 8] [--mode framed]
    bench/passive_bench.py --count      server requests per passive request
    bench/passive_bench.py --idle 60    CPU time and memory of an idle agent, beside the
                                        memory of the idle bare server
    bench/passive_bench.py --idle 60 --tls   the same with TLS contexts in both directions

The reference server (three threads blocking in accept, one read, a framed "1") and the
load generator come from the shared perf folder (--perf, NVN_PERF_DIR, or a shared/perf
folder above the work tree) and are built into build/bench. Both servers run at once and
are measured in turns (bare, agent, bare, agent, ...) with the same client count, since
absolute figures vary from run to run; the summary gives the medians and their ratio.

--count and --idle use a Wine prefix of their own (build/bench/wineprefix, a copy of the
test prefix) so that its wine server serves nothing else: --count starts it with request
tracing and counts the requests of a quiet period and of a one-client load."""
import argparse
import os
import pathlib
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from collections import Counter

ROOT = pathlib.Path(__file__).resolve().parents[1]
BENCH = ROOT / "build" / "bench"
EXE = ROOT / os.environ.get("NVN_BUILD", "build/windows") / "bin" / "norvane_agentd.exe"
TEST_PREFIX = ROOT / "build" / "windows" / "wineprefix"
OWN_PREFIX = BENCH / "wineprefix"
KEY = "agent.ping"
REQUEST = re.compile(rb"^[0-9a-f]{4}: ([a-z_]+)\( ")


def find_perf(given):
    if given:
        return pathlib.Path(given)
    if os.environ.get("NVN_PERF_DIR"):
        return pathlib.Path(os.environ["NVN_PERF_DIR"])
    for parent in ROOT.parents:
        if (parent / "shared" / "perf" / "bare_server.c").exists():
            return parent / "shared" / "perf"
    sys.exit("no reference tools: give --perf DIR (the folder of bare_server.c and passive_load.c)")


def build_tools(perf):
    BENCH.mkdir(parents=True, exist_ok=True)
    tools = (
        (BENCH / "bare_server.exe", perf / "bare_server.c",
         ["x86_64-w64-mingw32-gcc-posix", "-O2", "-static", "-o", "{out}", "{src}", "-lws2_32"]),
        (BENCH / "passive_load", perf / "passive_load.c", ["gcc", "-O2", "-pthread", "-o", "{out}", "{src}"]),
    )
    for out, src, command in tools:
        if not out.exists() or out.stat().st_mtime < src.stat().st_mtime:
            subprocess.run([a.format(out=out, src=src) for a in command], check=True)
    return BENCH / "bare_server.exe", BENCH / "passive_load"


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def winpath(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def free_port():
    with socket.socket() as s:
        for port in range(31000, 32000):
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    sys.exit("no free port")


def frame(payload):
    return b"NVND\x01" + struct.pack("<Q", len(payload)) + payload


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(frame(KEY.encode()))
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    return data[13:] == b"1"
                data += chunk
    except OSError:
        return False


class Server:
    """The bare server or the agent, running under Wine until stop()."""

    def __init__(self, name, command, port, prefix):
        self.name, self.port = name, port
        self.proc = subprocess.Popen(command, env=wine_env(prefix), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while not answers(port):
            if self.proc.poll() is not None or time.time() > deadline:
                self.stop()
                sys.exit("%s did not answer on port %d" % (name, port))
            time.sleep(0.2)

    def stop(self):
        if self.proc.poll() is None:
            # The agent stops on Ctrl+C in the console; the bare server has no stop of its own.
            self.proc.send_signal(signal.SIGINT if self.name == "agent" else signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_bare(bare, prefix):
    port = free_port()
    return Server("bare", ["wine", str(bare), str(port)], port, prefix)


def make_pki(d):
    """A CA and a certificate of the agent signed by it, for the TLS settings."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Bench CA")
    run("req", *ec, "-keyout", "agent.key", "-out", "agent.csr", "-subj", "/CN=agent")
    run("x509", "-req", "-in", "agent.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "agent.crt", "-days", "2")
    (d / "psk.key").write_text(os.urandom(32).hex() + "\n")


def tls_settings(d):
    """Both TLS contexts of the agent; unencrypted requests stay admitted, so that the start
    is seen as before."""
    make_pki(d)
    return ("TLSOutgoing=cert\nTLSIncoming=unencrypted,cert,psk\nTLSCAFile=%s\nTLSCertFile=%s\nTLSKeyFile=%s\n"
            "TLSPSKIdentity=bench\nTLSPSKFile=%s\n"
            % (winpath(d / "ca.crt"), winpath(d / "agent.crt"), winpath(d / "agent.key"), winpath(d / "psk.key")))


def start_agent(workdir, prefix, listeners, debug_level, tls=False):
    port = free_port()
    conf = pathlib.Path(workdir) / ("agent%d.conf" % port)
    conf.write_text("Server=127.0.0.1\nListenIP=127.0.0.1\nListenPort=%d\nStartAgents=%d\nDebugLevel=%d\n"
                    "LogFile=%s\n%s" % (port, listeners, debug_level, winpath(pathlib.Path(workdir) / "agent.log"),
                                        tls_settings(pathlib.Path(workdir)) if tls else ""))
    if not EXE.exists():
        sys.exit("build the agent first: ./scripts/build.sh windows")
    return Server("agent", ["wine", str(EXE), "-c", winpath(conf)], port, prefix)


def load(tool, port, clients, seconds, mode):
    out = subprocess.run([str(tool), "127.0.0.1", str(port), str(clients), str(seconds), mode, KEY],
                         capture_output=True, text=True, check=True).stdout
    figures = dict(item.split("=") for item in out.split())
    return {k: float(v) for k, v in figures.items()}


def compare(args, bare, tool):
    """Bare server and agent measured in turns; medians and their ratio."""
    results = {"bare": [], "agent": []}
    with tempfile.TemporaryDirectory() as workdir:
        servers = [start_bare(bare, TEST_PREFIX), start_agent(workdir, TEST_PREFIX, args.listeners, args.debug_level)]
        try:
            for server in servers:
                load(tool, server.port, args.clients, 1, args.mode)  # warm up
            for r in range(args.rounds):
                for server in servers:
                    f = load(tool, server.port, args.clients, args.seconds, args.mode)
                    results[server.name].append(f)
                    print("round %d  %-5s  %6.0f req/s  p50 %6.3f ms  p99 %6.3f ms  errors %d"
                          % (r + 1, server.name, f["rps"], f["p50_ms"], f["p99_ms"], f["errors"]), flush=True)
        finally:
            for server in servers:
                server.stop()

    med = {name: {k: statistics.median(f[k] for f in runs) for k in ("rps", "p50_ms", "p99_ms")}
           for name, runs in results.items()}
    print("\n%s, %d clients, %d listeners, DebugLevel=%d, median of %d rounds of %d s"
          % (args.mode, args.clients, args.listeners, args.debug_level, args.rounds, args.seconds))
    print("| | requests/s | p50 ms | p99 ms |\n|---|---|---|---|")
    for name in ("bare", "agent"):
        print("| %s | %.0f | %.2f | %.2f |" % (name, med[name]["rps"], med[name]["p50_ms"], med[name]["p99_ms"]))
    print("ratio agent/bare: throughput %.2f (goal >= 0.90), p99 %.2f (goal <= 1.20)"
          % (med["agent"]["rps"] / med["bare"]["rps"], med["agent"]["p99_ms"] / med["bare"]["p99_ms"]))


def own_prefix():
    if not (OWN_PREFIX / "system.reg").exists():
        if not (TEST_PREFIX / "system.reg").exists():
            sys.exit("no Wine prefix yet: . ./scripts/wine-env.sh; nvn_wine_up")
        shutil.rmtree(OWN_PREFIX, ignore_errors=True)
        shutil.copytree(TEST_PREFIX, OWN_PREFIX, symlinks=True)
    return OWN_PREFIX


def own_wineserver(prefix, trace):
    if 0 == subprocess.run(["wineserver", "-k"], env=wine_env(prefix)).returncode:
        subprocess.run(["wineserver", "-w"], env=wine_env(prefix))
    args = ["wineserver", "-f", "-p"] + (["-d1"] if trace else [])
    return subprocess.Popen(args, env=wine_env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=trace if trace else subprocess.DEVNULL)


def count_requests(path, start, end):
    counts = Counter()
    with open(path, "rb") as f:
        f.seek(start)
        for line in f.read(end - start).splitlines():
            m = REQUEST.match(line)
            if m:
                counts[m.group(1).decode()] += 1
    return counts


def count(args, bare, tool):
    """Wine server requests per passive request, for one client and for --clients at once,
    the requests of a quiet period of the same length taken off."""
    prefix = own_prefix()
    seconds = 3
    with tempfile.TemporaryDirectory() as workdir:
        trace_path = pathlib.Path(workdir) / "trace"
        with open(trace_path, "wb") as trace:
            wineserver = own_wineserver(prefix, trace)
            try:
                for start in (lambda: start_bare(bare, prefix),
                              lambda: start_agent(workdir, prefix, args.listeners, args.debug_level)):
                    server = start()
                    try:
                        time.sleep(2)
                        a = trace_path.stat().st_size
                        time.sleep(seconds)
                        quiet = count_requests(trace_path, a, trace_path.stat().st_size)
                        for clients in (1, args.clients):
                            b = trace_path.stat().st_size
                            f = load(tool, server.port, clients, seconds, args.mode)
                            time.sleep(0.3)
                            busy = count_requests(trace_path, b, trace_path.stat().st_size)
                            report_count(server.name, args.mode, clients, f["requests"], busy, quiet, seconds)
                    finally:
                        server.stop()
            finally:
                wineserver.terminate()
                wineserver.wait()


def report_count(name, mode, clients, n, busy, quiet, seconds):
    per = {k: (busy[k] - quiet.get(k, 0)) / n for k in busy}
    print("%-5s %s, %d client(s): %.1f server requests per passive request (%d requests; %.1f per second when"
          " quiet)" % (name, mode, clients, sum(per.values()), n, sum(quiet.values()) / seconds))
    print("      " + ", ".join("%s %.1f" % (k, v) for k, v in sorted(per.items(), key=lambda kv: -kv[1])
                               if v >= 0.05))


def proc_cpu(pid):
    fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def image_range(exe):
    """Where the exe's image is mapped: its preferred base and size from the PE header."""
    data = pathlib.Path(exe).read_bytes()[:4096]
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    base = struct.unpack_from("<Q", data, optional + 24)[0]
    return base, base + struct.unpack_from("<I", data, optional + 56)[0]


def proc_memory_kib(pid, image=None):
    """The process's memory in KiB: "private" (pages no other process maps: what it
    allocated, and also the pages of files only it has mapped, its exe's among them),
    "anonymous" (what it allocated: heaps, stacks, written data; RssAnon) and, with image,
    "image" (the private pages inside the exe's image). Wine reads the sections of an image
    that are not page-aligned in the file into anonymous memory; the agent's sections are,
    so its code is mapped from the file."""
    m, inside = {"private": 0, "anonymous": 0, "image": 0}, False
    for line in pathlib.Path("/proc/%d/smaps" % pid).read_text().splitlines():
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            start = int(line.split("-")[0], 16)
            inside = image is not None and image[0] <= start < image[1]
        elif line.startswith(("Private_Clean:", "Private_Dirty:")):
            m["private"] += int(line.split()[1])
            m["image"] += int(line.split()[1]) if inside else 0
        elif line.startswith("Anonymous:"):
            m["anonymous"] += int(line.split()[1])
    return m


def idle(args, bare):
    """CPU time of an idle agent and of its own wine server, the agent's memory, and beside
    it the memory of the bare server, idle in the same wine server."""
    prefix = own_prefix()
    with tempfile.TemporaryDirectory() as workdir:
        wineserver = own_wineserver(prefix, None)
        try:
            reference = start_bare(bare, prefix)
            agent = start_agent(workdir, prefix, args.listeners, args.debug_level, args.tls)
            try:
                time.sleep(5)
                a_cpu, s_cpu = proc_cpu(agent.proc.pid), proc_cpu(wineserver.pid)
                time.sleep(args.idle)
                a_cpu, s_cpu = proc_cpu(agent.proc.pid) - a_cpu, proc_cpu(wineserver.pid) - s_cpu
                memory = proc_memory_kib(agent.proc.pid, image_range(EXE))
                bare_memory = proc_memory_kib(reference.proc.pid)
            finally:
                agent.stop()
                reference.stop()
        finally:
            wineserver.terminate()
            wineserver.wait()
    print("%s: %d bytes" % (EXE, EXE.stat().st_size))
    print("idle %d s%s: agent CPU %.2f s, its wine server CPU %.2f s"
          % (args.idle, " with TLS contexts both ways" if args.tls else "", a_cpu, s_cpu))
    print("agent: private memory %d KiB (%d KiB of them in its image), anonymous %d KiB"
          % (memory["private"], memory["image"], memory["anonymous"]))
    print("bare server: private memory %d KiB, anonymous %d KiB" % (bare_memory["private"], bare_memory["anonymous"]))
    print("agent - bare: private %+d KiB, anonymous %+d KiB (goal: anonymous at most +3072 KiB without TLS)"
          % (memory["private"] - bare_memory["private"], memory["anonymous"] - bare_memory["anonymous"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--listeners", type=int, default=3, help="StartAgents of the agent")
    parser.add_argument("--debug-level", type=int, default=3)
    parser.add_argument("--mode", choices=("framed", "bare"), default="framed")
    parser.add_argument("--perf", help="folder of the reference tools")
    parser.add_argument("--count", action="store_true", help="count server requests per passive request")
    parser.add_argument("--idle", type=int, metavar="SECONDS", help="measure an idle agent")
    parser.add_argument("--tls", action="store_true", help="with --idle: TLS settings in both directions")
    args = parser.parse_args()

    bare, tool = build_tools(find_perf(args.perf))
    if args.idle:
        idle(args, bare)
        return
    if args.count:
        count(args, bare, tool)
    else:
        compare(args, bare, tool)


if __name__ == "__main__":
    main()
