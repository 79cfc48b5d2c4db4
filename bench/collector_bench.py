#!/usr/bin/env python3
"""Collector benchmark (not a test): two idle agents run side by side under Wine, one with
100 PerfCounter lines and one without, and the script prints the processor time each took
over the same span as a share of one core, and what the counters added (goal: at most
0.05% of one core), with the time of the wine server both share. With --native it first
counts the allocations of the sampling passes in an optimised native build (goal: none).

    bench/collector_bench.py [--seconds 300] [--native]"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from passive_bench import EXE, ROOT, Server, free_port, own_prefix, own_wineserver, proc_cpu, winpath

# The counters Wine has; the 100 named entries alternate between them.
COUNTERS = ["\\System\\System Up Time", "\\Processor(_Total)\\% Processor Time"]


def start(workdir, prefix, name, counters):
    port = free_port()
    lines = ["Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port, "StartAgents=1",
             "LogFile=" + winpath(workdir / (name + ".log"))]
    lines += ['PerfCounter=pc%03d,"%s",%d' % (i, COUNTERS[i % 2], 1 + (i * 9) % 900) for i in range(counters)]
    config = workdir / (name + ".conf")
    config.write_text("\n".join(lines) + "\n")
    return Server("agent", ["wine", str(EXE), "-c", winpath(config)], port, prefix)


def native_passes():
    build = ROOT / "build" / "bench"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DNVN_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "perfstat_bench", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([str(build / "bench" / "perfstat_bench")], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--native", action="store_true")
    args = parser.parse_args()

    if args.native:
        native_passes()
    if not EXE.exists():
        sys.exit("build the agent first: ./scripts/build.sh windows")

    prefix = own_prefix()
    with tempfile.TemporaryDirectory() as tmp:
        workdir = pathlib.Path(tmp)
        wineserver = own_wineserver(prefix, None)
        agents = {}
        try:
            for name, counters in (("none", 0), ("counters", 100)):
                agents[name] = start(workdir, prefix, name, counters)
            # Registration and the first samples are start-up, not the idle cost.
            time.sleep(5)
            pids = {name: agent.proc.pid for name, agent in agents.items()}
            pids["server"] = wineserver.pid
            before = {name: proc_cpu(pid) for name, pid in pids.items()}
            began = time.time()
            time.sleep(args.seconds)
            used = {name: proc_cpu(pid) - before[name] for name, pid in pids.items()}
            span = time.time() - began
        finally:
            for agent in agents.values():
                agent.stop()
            wineserver.terminate()
            wineserver.wait()

    share = {name: used[name] / span * 100 for name in used}
    for name, label in (("none", "agent without PerfCounter lines"), ("counters", "agent with 100 PerfCounter lines"),
                        ("server", "wine server of both")):
        print("%-33s %6.2f s of processor time in %.0f s: %.3f%% of one core" % (label, used[name], span, share[name]))
    print("the 100 counters added %.3f%% of one core (goal: at most 0.05%%)" % (share["counters"] - share["none"]))


if __name__ == "__main__":
    sys.exit(main())
