#!/usr/bin/env python3
"""TLS benchmark of passive checks (not a test): agent.ping over a new TLS handshake per
connection, with certificates and with a pre-shared key, and with certificates resuming the
session of the client's last request (a TLS 1.3 ticket), against the agent and against a
bare TLS server built with the same OpenSSL (bench/tls_bare_server.c: three threads
blocking in accept, handshake, one framed answer, close), both under Wine, and the
unencrypted agent beside them. Both servers do the same ticket work: with certificates one
ticket per full handshake, taken back while the client's certificate verifies; with a key
none. The table gives the tickets each server issued per request, as the client counted.

    bench/tls_bench.py [--rounds 3] [--seconds 5] [--clients 8]

The load generator (bench/tls_load.c, native OpenSSL) is built into build/bench. Servers are
measured in turns (bare, agent, bare, agent, ...) with the same client count; the summary
gives the medians and the agent's ratios to the bare server, and the handshake's share of
a request's median time as the client sees it."""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import free_port, launch_agent, listening, stop_process, wait_for, wine_env, winpath, write_config  # noqa: E402

BENCH = ROOT / "build" / "bench"
BARE = ROOT / "build" / "windows" / "bench" / "tls_bare_server.exe"
IDENTITY = "bench"


def build_load():
    BENCH.mkdir(parents=True, exist_ok=True)
    out, src = BENCH / "tls_load", ROOT / "bench" / "tls_load.c"
    if not out.exists() or out.stat().st_mtime < src.stat().st_mtime:
        subprocess.run(["gcc", "-O2", "-pthread", "-o", str(out), str(src), "-lssl", "-lcrypto"], check=True)
    return out


def make_pki(d):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Bench CA")
    for name in ("agent", "client"):
        run("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", name + ".crt", "-days", "2")
    key = os.urandom(32).hex()
    (d / "psk.key").write_text(key + "\n")
    return key


def measure(load, port, seconds, clients, mode, d, key):
    args = {"plain": ["plain"],
            "cert": ["cert", str(d / "ca.crt"), str(d / "client.crt"), str(d / "client.key")],
            "resumed": ["cert", str(d / "ca.crt"), str(d / "client.crt"), str(d / "client.key"), "resume"],
            "psk": ["psk", IDENTITY, key]}[mode]
    out = subprocess.run([str(load), str(port), str(seconds), str(clients), *args], capture_output=True,
                         text=True, timeout=seconds + 60).stdout.split()
    values = dict(zip(out[0::2], out[1::2]))
    return {k: float(v) for k, v in values.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--clients", type=int, default=8)
    args = parser.parse_args()
    load = build_load()
    if not BARE.exists():
        sys.exit("build the Windows preset first (%s is missing)" % BARE)

    with tempfile.TemporaryDirectory() as tmp:
        d = pathlib.Path(tmp)
        key = make_pki(d)
        agent_port = free_port()
        config = write_config(d, ["ListenIP=127.0.0.1", "ListenPort=%d" % agent_port, "Server=127.0.0.1",
                                  "Hostname=bench", "StartAgents=3", "DebugLevel=0",
                                  "LogFile=" + winpath(d / "agent.log"), "TLSIncoming=unencrypted,cert,psk",
                                  "TLSCAFile=" + winpath(d / "ca.crt"), "TLSCertFile=" + winpath(d / "agent.crt"),
                                  "TLSKeyFile=" + winpath(d / "agent.key"), "TLSPSKIdentity=" + IDENTITY,
                                  "TLSPSKFile=" + winpath(d / "psk.key")])
        procs = [launch_agent(config)]
        bare_ports = {"cert": free_port(), "resumed": free_port(), "psk": free_port()}
        certs = [winpath(d / "ca.crt"), winpath(d / "agent.crt"), winpath(d / "agent.key")]
        for mode, port in bare_ports.items():
            extra = {"cert": ["cert", *certs], "resumed": ["cert", *certs], "psk": ["psk", IDENTITY, key]}[mode]
            procs.append(subprocess.Popen(["wine", str(BARE), str(port), *extra], env=wine_env(),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        try:
            for port in [agent_port] + list(bare_ports.values()):
                if not wait_for(lambda: listening(port), 60):
                    sys.exit("port %d does not listen" % port)
            results = {}
            for _ in range(args.rounds):
                for mode in bare_ports:
                    for who, port in (("bare", bare_ports[mode]), ("agent", agent_port)):
                        results.setdefault((mode, who), []).append(
                            measure(load, port, args.seconds, args.clients, mode, d, key))
                results.setdefault(("plain", "agent"), []).append(
                    measure(load, agent_port, args.seconds, args.clients, "plain", d, key))
        finally:
            for p in procs:
                stop_process(p)

    def med(runs, field):
        return statistics.median(r.get(field, 0.0) for r in runs)

    def share(runs, field):
        return sum(r.get(field, 0) for r in runs) / max(1, sum(r.get("requests", 0) for r in runs))

    print("%-8s %-6s %10s %9s %9s %13s %9s %9s %12s" % ("mode", "server", "req/s", "p50 ms", "p99 ms", "handshake ms",
                                                        "failures", "resumed", "tickets/req"))
    for (mode, who), runs in results.items():
        print("%-8s %-6s %10.1f %9.3f %9.3f %13.3f %9d %8.0f%% %12.2f" % (
            mode, who, med(runs, "rps"), med(runs, "p50_ms"), med(runs, "p99_ms"), med(runs, "handshake_p50_ms"),
            sum(int(r.get("failures", 0)) for r in runs), 100 * share(runs, "resumed"), share(runs, "tickets")))
    for mode in bare_ports:
        a, b = results[(mode, "agent")], results[(mode, "bare")]
        print("%s: agent/bare requests per second %.2f (goal >= 0.9), p99 %.2f (goal <= 1.2), handshake share "
              "of the agent's median %.0f%%" % (mode, med(a, "rps") / med(b, "rps"),
                                                med(a, "p99_ms") / med(b, "p99_ms"),
                                                100 * med(a, "handshake_p50_ms") / med(a, "p50_ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
