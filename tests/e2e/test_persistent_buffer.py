"""The persistent buffer of the real agent under Wine against the test server: values that
survive kills during an outage, log positions that survive restarts during rotation, the
kept positions and list used after a restart, and the faults of the file at start."""
import collections
import signal
import subprocess
import threading
import time

import pytest

from active_server import check
from conftest import (BIN, Agent, agent_log, free_port, launch_agent, run_exe, stop_process, wine_env, winpath,
                      write_config)
from test_log_checks import count_faults

WRITER = BIN / "log_writer.exe"


def agent_config(tmp_path, srv, port, extra=(), file="buffer.db"):
    lines = ["ListenIP=127.0.0.1", "ListenPort=%d" % port, "LogFile=" + winpath(tmp_path / "agent.log"),
             "ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1",
             "RefreshActiveChecks=60", "EnablePersistentBuffer=1"]
    if file:
        lines.append("PersistentBufferFile=" + winpath(tmp_path / file))
    return write_config(tmp_path, lines + list(extra))


def refused_start(config, timeout=60):
    """Starts an agent that must end by itself; returns its status and standard error."""
    proc = launch_agent(config)
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        stop_process(proc)
    return proc.returncode, err.decode(errors="replace")


def values_of(srv, key):
    return [v for v in srv.values() if v["key"] == key]


def split_resent(values):
    """The values once each, and how many came again: a value sent again carries the time
    it was taken, so a second copy with the same time is a resend, not a line read twice."""
    seen, once, resent = set(), [], 0
    for v in values:
        mark = (v["key"], v["value"], v["clock"], v["ns"])
        if mark in seen:
            resent += 1
            continue
        seen.add(mark)
        once.append(v)
    return once, resent


def numbers_of(values):
    return [int(v["value"].split(" ", 1)[0]) for v in values]


def test_kills_during_an_outage_lose_no_value(tmp_path, server):
    """The server goes away, lines and ordinary values keep coming, and the agent is
    killed three times and started again while it cannot reach the server: once the
    server is back every value arrives, in order, and each line exactly once."""
    log = tmp_path / "app.log"
    log.write_text("")
    log_key = "log[%s]" % winpath(log)
    srv = server([check(log_key, 1), check("agent.ping", 1)])
    port = free_port()
    config = agent_config(tmp_path, srv, port, ["BufferSize=50"])
    agent = Agent(config, port)
    written = 0

    def write(count):
        nonlocal written
        with open(log, "a") as f:
            for _ in range(count):
                written += 1
                f.write("%d line\n" % written)

    try:
        write(20)
        srv.wait_for(lambda: len(values_of(srv, log_key)) == 20, timeout=60)
        srv.set_mode("refuse")
        before = len(srv.values())
        for _ in range(3):
            deadline = time.time() + 8
            while time.time() < deadline:
                write(25)
                time.sleep(0.5)
            agent.proc.send_signal(signal.SIGKILL)
            agent.proc.communicate(timeout=30)
            write(10)
            agent = Agent(config, port)
        # The last run reads what the kills left behind, then the server comes back.
        write(10)
        time.sleep(3)
        assert len(srv.values()) == before
        srv.set_mode("normal")
        srv.wait_for(lambda: written in numbers_of(values_of(srv, log_key)), timeout=120)
        # One more line: once it is in, everything read before it has been sent.
        write(1)
        srv.wait_for(lambda: written in numbers_of(values_of(srv, log_key)), timeout=60)
    finally:
        status, out, err = agent.stop()
    agent.check_clean_stop()

    lines, resent = split_resent(values_of(srv, log_key))
    lost, doubled, out_of_order = count_faults(numbers_of(lines), written)
    assert (lost, doubled, out_of_order) == (0, 0, 0)
    # Only a batch whose answer a kill cut off may come twice; during the outage none was.
    assert resent <= 3 * 50
    pings, _ = split_resent(values_of(srv, "agent.ping"))
    clocks = [(v["clock"], v["ns"]) for v in pings]
    assert clocks == sorted(clocks)
    # The agent ran during the outage and its values of that time arrived.
    assert len(pings) > 20
    assert "using the list kept" in agent_log(tmp_path)


@pytest.mark.parametrize("mode", ["rename", "truncate"])
def test_restarts_during_rotation_lose_and_repeat_no_line(tmp_path, server, mode):
    """400 lines a second, a rotation every 1,500 lines, and the agent stopped for 2 to 5
    seconds twenty times: every line arrives once, whatever the server's positions say."""
    (tmp_path / "logs").mkdir()
    key = "logrt[%s,,,1000]" % winpath(tmp_path / "logs" / "app\\.log.*")
    srv = server([check(key, 1)])
    port = free_port()
    config = agent_config(tmp_path, srv, port, ["BufferSize=1000", "MaxLinesPerSecond=1000"])
    writer = subprocess.Popen(["wine", str(WRITER), winpath(tmp_path / "logs"), mode, "400", "75", "69000"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              env=wine_env())
    agent = Agent(config, port)
    try:
        for i in range(20):
            time.sleep(1 + i % 3)
            agent.check_clean_stop()
            # The server is told nothing of the agent's positions: they come from the file.
            srv.set_checks([check(key, 1)])
            time.sleep(2 + i % 4)
            agent = Agent(config, port)
        out, err = writer.communicate(timeout=150)
        assert writer.returncode == 0, err.decode(errors="replace")
        total = int(out.decode().split()[-1])
        srv.wait_for(lambda: total in numbers_of(values_of(srv, key)), timeout=120)
        with open(tmp_path / "logs" / "app.log", "a") as f:
            f.write("%d end\n" % (total + 1))
        srv.wait_for(lambda: total + 1 in numbers_of(values_of(srv, key)), timeout=60)
    finally:
        if writer.poll() is None:
            writer.kill()
            writer.communicate()
        agent.stop()
    agent.check_clean_stop()

    lines, resent = split_resent(values_of(srv, key))
    numbers = [n for n in numbers_of(lines) if n != total + 1]
    lost, doubled, out_of_order = count_faults(numbers, total)
    print("%s: %d lines, %d lost, %d read twice, %d out of order, %d resent" %
          (mode, total, lost, doubled, out_of_order, resent))
    assert (lost, doubled, out_of_order) == (0, 0, 0)


def test_the_files_positions_win_over_the_servers(tmp_path, server):
    log = tmp_path / "app.log"
    log.write_text("".join("%d line\n" % n for n in range(1, 6)))
    key = "log[%s]" % winpath(log)
    srv = server([check(key, 1)])
    port = free_port()
    config = agent_config(tmp_path, srv, port)
    agent = Agent(config, port)
    srv.wait_for(lambda: len(values_of(srv, key)) == 5, timeout=60)
    agent.check_clean_stop()

    # A server that lost its copy of the position, or holds an older one.
    srv.set_checks([check(key, 1, lastlogsize=7)])
    with open(log, "a") as f:
        f.write("6 line\n")
    agent = Agent(config, port)
    try:
        srv.wait_for(lambda: "6 line" in [v["value"] for v in values_of(srv, key)], timeout=60)
        with open(log, "a") as f:
            f.write("7 line\n")
        srv.wait_for(lambda: "7 line" in [v["value"] for v in values_of(srv, key)], timeout=60)
    finally:
        agent.stop()
    agent.check_clean_stop()
    assert [v["value"] for v in values_of(srv, key)] == ["%d line" % n for n in range(1, 8)]


def test_without_the_buffer_no_file_is_made(tmp_path, server):
    srv = server([check("agent.ping", 1)])
    port = free_port()
    config = agent_config(tmp_path, srv, port, ["EnablePersistentBuffer=0"])
    agent = Agent(config, port)
    try:
        srv.wait_for(lambda: values_of(srv, "agent.ping"), timeout=60)
    finally:
        agent.stop()
    agent.check_clean_stop()
    assert not list(tmp_path.glob("buffer.db*"))


def test_start_faults_of_the_file(tmp_path, server):
    srv = server([check("agent.ping", 1)])
    port = free_port()

    # Missing and bad settings refuse the start, naming the setting.
    for lines, file, says in [([], None, "PersistentBufferFile"),
                              (["PersistentBufferPeriod=30s"], "buffer.db", "PersistentBufferPeriod"),
                              (["PersistentBufferFile=" + winpath(tmp_path / "no" / "such" / "buffer.db")], None,
                               "PersistentBufferFile")]:
        config = agent_config(tmp_path, srv, port, lines, file)
        status, err = refused_start(config)
        assert status == 1, lines
        assert says in err, (lines, err)

    # A second agent on the file the first holds is refused, and the first goes on.
    config = agent_config(tmp_path, srv, port)
    first = Agent(config, port)
    try:
        other = tmp_path / "other"
        other.mkdir()
        second_port = free_port()
        second = write_config(other, [
            "ListenIP=127.0.0.1", "ListenPort=%d" % second_port, "ServerActive=127.0.0.1:%d" % srv.port,
            "LogFile=" + winpath(other / "agent.log"),
            "Server=127.0.0.1", "Hostname=h2", "EnablePersistentBuffer=1", "PersistentBufferFile=" + winpath(tmp_path / "buffer.db")])
        started = time.time()
        status, err = refused_start(second, timeout=90)
        assert status == 1
        assert "PersistentBufferFile" in err, err
        assert "in use by another process" in agent_log(other)
        assert time.time() - started < 60
        count = len(values_of(srv, "agent.ping"))
        srv.wait_for(lambda: len(values_of(srv, "agent.ping")) > count + 1, timeout=30)
    finally:
        first.stop()
    first.check_clean_stop()

    # A file of another kind is moved aside and a new buffer made.
    (tmp_path / "foreign.db").write_bytes(b"not a database at all\n" * 400)
    config = agent_config(tmp_path, srv, port, file="foreign.db")
    agent = Agent(config, port)
    try:
        count = len(values_of(srv, "agent.ping"))
        srv.wait_for(lambda: len(values_of(srv, "agent.ping")) > count, timeout=30)
    finally:
        agent.stop()
    agent.check_clean_stop()
    moved = list(tmp_path.glob("foreign.db.corrupt-*"))
    assert len(moved) == 1 and moved[0].read_bytes().startswith(b"not a database")
    assert "moved aside" in agent_log(tmp_path)


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 1 MB of its own, for the buffer's full and read-only cases."""
    mount = tmp_path / "disk"
    mount.mkdir()
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)], capture_output=True)
    if made.returncode != 0:
        pytest.skip("cannot mount a small file system here: %s" % made.stderr.decode(errors="replace").strip())
    yield mount
    subprocess.run(["umount", "-l", str(mount)], capture_output=True)


def test_a_full_disk_keeps_values_in_memory_until_the_file_works(tmp_path, server, small_disk):
    log = tmp_path / "app.log"
    log.write_text("")
    key = "log[%s]" % winpath(log)
    srv = server([check(key, 1)])
    port = free_port()
    config = agent_config(tmp_path, srv, port, ["BufferSize=1000", "MaxLinesPerSecond=1000",
                                                "PersistentBufferFile=" + winpath(small_disk / "buffer.db")],
                          file=None)
    agent = Agent(config, port)
    padding = "x" * 300
    total = 0
    try:
        srv.wait_for(lambda: srv.messages("active checks"), timeout=60)
        srv.set_mode("refuse")
        # More than the disk holds: the file fills and the rest waits in memory.
        for _ in range(6):
            with open(log, "a") as f:
                for _ in range(700):
                    total += 1
                    f.write("%d %s\n" % (total, padding))
            time.sleep(1)
        srv.wait_for(lambda: "cannot write to the persistent buffer" in agent_log(tmp_path), timeout=60)
        srv.set_mode("normal")
        srv.wait_for(lambda: total in numbers_of(values_of(srv, key)), timeout=180)
        with open(log, "a") as f:
            f.write("%d end\n" % (total + 1))
        srv.wait_for(lambda: total + 1 in numbers_of(values_of(srv, key)), timeout=60)
    finally:
        agent.stop()
    agent.check_clean_stop()
    lines, _ = split_resent(values_of(srv, key))
    numbers = [n for n in numbers_of(lines) if n != total + 1]
    assert count_faults(numbers, total) == (0, 0, 0)
    # A disk that is almost full takes small writes and refuses large ones: each run of
    # failures is logged once, at its start, and its end once.
    text = agent_log(tmp_path)
    failures = text.count("cannot write to the persistent buffer")
    assert 1 <= failures <= text.count("persistent buffer \"%s\" works again" % winpath(small_disk / "buffer.db")) + 1
    assert failures < 10


def test_a_read_only_folder_refuses_the_start(tmp_path, server, small_disk):
    srv = server([check("agent.ping", 1)])
    remounted = subprocess.run(["mount", "-o", "remount,ro", str(small_disk)], capture_output=True)
    if remounted.returncode != 0:
        pytest.skip("cannot make the small file system read-only here")
    config = agent_config(tmp_path, srv, free_port(),
                          ["PersistentBufferFile=" + winpath(small_disk / "buffer.db")], file=None)
    status, err = refused_start(config)
    assert status == 1
    assert "PersistentBufferFile" in err
    assert winpath(small_disk / "buffer.db") in agent_log(tmp_path)
