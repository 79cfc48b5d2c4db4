"""The collector, the performance counters and the CPU, memory and file-system items of the
running agent under Wine. Wine's counters answer 0 and its name table lacks the Processor
object, so the CPU values come from the processor times the agent reads directly."""
import os
import re
import subprocess

import pytest

from conftest import ask, run_exe, wait_for, winpath, write_config

UPTIME = "\\System\\System Up Time"


def value(agent, key):
    return ask(agent.port, key).decode("utf-8", "replace")


def number(agent, key):
    """The item's value as a number, or None when it is not supported."""
    text = value(agent, key)
    try:
        return float(text)
    except ValueError:
        return None


def test_cpu_util_answers_soon_after_start(start_agent, tmp_path):
    agent = start_agent(["Server=127.0.0.1"])

    assert wait_for(lambda: number(agent, "system.cpu.util") is not None, 20)
    for key in ("system.cpu.util", "system.cpu.util[all,system,avg5]", "system.cpu.util[0,,avg15]",
                "system.cpu.util[ 0 ]"):
        v = number(agent, key)
        assert v is not None and 0 <= v <= 100, (key, v)

    # No such processor, breakdown or mode; no queue length counter under Wine.
    for key in ("system.cpu.util[%d]" % os.cpu_count(), "system.cpu.util[all,user]",
                "system.cpu.util[all,system,avg2]", "system.cpu.util[a]", "system.cpu.load"):
        assert value(agent, key) == "NVN_NOTSUPPORTED", key

    agent.stop()
    log = (tmp_path / "agent.log").read_text(errors="replace")
    assert "agent #0 started [collector]" in log
    assert log.count("CPU utilisation is taken from the processor times of the system") == 1


def test_cpu_num_is_the_host_processor_count(start_agent):
    agent = start_agent(["Server=127.0.0.1"])

    assert value(agent, "system.cpu.num") == str(os.cpu_count())
    assert value(agent, "system.cpu.num[online]") == str(os.cpu_count())
    assert value(agent, "system.cpu.num[max]") == "NVN_NOTSUPPORTED"


def host_memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemTotal")


def test_memory_swap_and_file_system(start_agent):
    agent = start_agent(["Server=127.0.0.1"])

    # Wine reports the host's memory, rounded to pages.
    total = int(value(agent, "vm.memory.size[total]"))
    assert abs(total - host_memory()) <= 1024 * 1024
    assert value(agent, "vm.memory.size") == value(agent, "vm.memory.size[]")
    assert int(value(agent, "vm.memory.size")) == total
    assert 0 < int(value(agent, "vm.memory.size[free]")) <= total
    assert 0 < number(agent, "vm.memory.size[pused]") < 100
    # The system cache through GetPerformanceInfo, found in KERNEL32.DLL when PSAPI.DLL is
    # not loaded.
    assert 0 <= int(value(agent, "vm.memory.size[cached]")) <= total
    assert value(agent, "vm.memory.size[Total]") == "NVN_NOTSUPPORTED"

    assert int(value(agent, "system.swap.size[all,total]")) >= int(value(agent, "system.swap.size[,free]"))
    for key in ("system.swap.size[c:,free]", "system.swap.size[all,pfree]"):
        assert value(agent, key) == "NVN_NOTSUPPORTED", key

    assert value(agent, "vfs.fs.size[c:]") == value(agent, "vfs.fs.size[c:,total]")
    pfree, pused = number(agent, "vfs.fs.size[c:,pfree]"), number(agent, "vfs.fs.size[c:,pused]")
    # Two requests apart, the free space may move a little.
    assert abs(pfree + pused - 100) < 0.01
    assert value(agent, "vfs.fs.size[q:\\nosuch]") == "NVN_NOTSUPPORTED"
    assert value(agent, "vfs.fs.size[c:,half]") == "NVN_NOTSUPPORTED"

    discovery = value(agent, "vfs.fs.discovery")
    assert re.search(r'\{\n\t\t\t"\{#FSNAME\}":"C:",\n\t\t\t"\{#FSTYPE\}":"NTFS"\}', discovery), discovery
    assert discovery.startswith('{\n\t"data":[')


def test_perf_counter_and_its_configured_name(start_agent):
    agent = start_agent(["Server=127.0.0.1", "PerfCounter=uptime,\"%s\",5" % UPTIME,
                         "PerfCounter=\u00e9l\u0151,\"%s\",60" % UPTIME])

    assert number(agent, "perf_counter[%s]" % UPTIME) is not None
    # Counter 6 is one of the two indexes in Wine's name table: rewritten to its name.
    assert number(agent, "perf_counter[\\Processor(_Total)\\6]") is not None
    assert number(agent, "perf_counter[\\System\\674,10]") is not None
    assert number(agent, "perf_counter[\"%s\",30]" % UPTIME) is not None
    assert wait_for(lambda: number(agent, "uptime") is not None, 10)
    assert number(agent, "\u00e9l\u0151") is not None

    for key in ("perf_counter[%s,901]" % UPTIME, "perf_counter[%s,abc]" % UPTIME, "perf_counter[]",
                "perf_counter[\\System]", "perf_counter[\\Nothing\\Here]", "perf_counter[a,b,c]"):
        assert value(agent, key) == "NVN_NOTSUPPORTED", key


@pytest.mark.parametrize("line,reason", [
    ("up,\\System,60", "invalid counter path"),
    ("up,\\Nothing\\Here,60", "cannot add counter"),
    ("up,\"%s\",0" % UPTIME, "cannot add counter"),
    ("up,\"%s\",901" % UPTIME, "cannot add counter"),
    ("up,\"%s\",abc" % UPTIME, "cannot add counter"),
    ("up,\"%s\"" % UPTIME, "cannot parse interval"),
])
def test_bad_perf_counter_line_refuses_the_start(tmp_path, line, reason):
    config = write_config(tmp_path, ["Server=127.0.0.1", "ListenPort=10050", "PerfCounter=" + line])
    status, out, err = run_exe(["-c", winpath(config), "-t", "agent.ping"])
    assert status == 255, (out, err)
    assert "PerfCounter '%s' FAILED: %s" % (line, reason) in err


def test_duplicate_name_keeps_the_first_counter(tmp_path):
    config = write_config(tmp_path, ["PerfCounter=up,\"%s\",60" % UPTIME, "PerfCounter=up,\\Nothing\\Here,5"])
    status, out, err = run_exe(["-c", winpath(config), "-t", "up"])
    assert status == 0, (out, err)
    assert re.search(r"^up\s+\[d\|[0-9.]+\]", out, re.M), out


def test_test_mode_has_no_collector(tmp_path):
    status, out, err = run_exe(["-t", "system.cpu.util"])
    assert status == 0
    assert "NVN_NOTSUPPORTED" in out
    status, out, err = run_exe(["-t", "perf_counter[%s]" % UPTIME])
    assert re.search(r"\[d\|[0-9.]+\]", out), out
