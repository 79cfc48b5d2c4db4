"""Two agents of one machine: one killed in the middle of its logging leaves the other
answering, whether they share a log file or not; two writing one log file under different
spellings of its name take turns, their rotations included."""
import signal
import threading
import time

import pytest

from conftest import Agent, ask, free_port, winpath, write_config


def agent_config(directory, port, log, size=0):
    directory.mkdir(exist_ok=True)
    return write_config(directory, ["Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                                    "StartAgents=4", "DebugLevel=4", "LogFileSize=%d" % size,
                                    "LogFile=" + (log if isinstance(log, str) else winpath(log))])


def hammer(port, stop, key="agent.ping"):
    """Requests in a loop, so that the agent logs all the time; failures (refused, or
    closed unanswered) are expected once it is killed."""
    while not stop.is_set():
        try:
            ask(port, key, timeout=2)
        except (OSError, AssertionError):
            time.sleep(0.01)


@pytest.mark.parametrize("shared_log", [True, False], ids=["shared log file", "own log files"])
def test_killed_agent_leaves_the_other_answering(tmp_path, shared_log):
    survivor_port = free_port()
    survivor = Agent(agent_config(tmp_path / "a", survivor_port, tmp_path / "a.log"), survivor_port)
    try:
        # Each kill lands inside a log line often, not always: a few rounds make one
        # of them all but certain.
        for round in range(4):
            victim_port = free_port()
            victim_log = tmp_path / ("a.log" if shared_log else "b%d.log" % round)
            victim = Agent(agent_config(tmp_path / ("b%d" % round), victim_port, victim_log), victim_port)
            stop = threading.Event()
            loads = [threading.Thread(target=hammer, args=(port, stop))
                     for port in (victim_port, victim_port, survivor_port)]
            for t in loads:
                t.start()
            time.sleep(1.0)
            victim.proc.send_signal(signal.SIGKILL)
            victim.proc.wait(timeout=15)
            time.sleep(0.5)
            stop.set()
            for t in loads:
                t.join(timeout=10)

            assert survivor.proc.poll() is None, "the other agent ended: %r" % (survivor.stop(),)
            for _ in range(5):
                assert ask(survivor_port, "agent.ping") == b"1"
            victim.stop()
    finally:
        status, out, err = survivor.stop()
    survivor.check_clean_stop()
    assert "lock failed" not in err
    assert "lock failed" not in (tmp_path / "a.log").read_text(errors="replace")


def test_agents_share_the_lock_of_one_log_file_under_other_spellings(tmp_path):
    """Rotating at 1 MB while all log long lines all the time: a rotation of one while another
    has the file open for a line fails its rename, and the file restarts with the lines that
    say so, which a watcher catches before a later rotation moves them away. The run lasts
    until a few rotations were seen."""
    (tmp_path / "sub").mkdir()
    log, backup = tmp_path / "agent.log", tmp_path / "agent.log.old"
    spellings = [winpath(log), winpath(tmp_path / "sub") + "\\..\\" + log.name, "\\\\?\\" + winpath(log)]
    agents, stop, failed, backups = [], threading.Event(), [], set()

    def watch():
        while not stop.is_set():
            for path in (log, backup):
                try:
                    if "cannot rename log file" in path.read_text(errors="replace"):
                        failed.append(path.name)
                        return
                    if path == backup:
                        # Inode numbers come back: the change time tells the rotations apart.
                        st = path.stat()
                        backups.add((st.st_ino, st.st_ctime_ns))
                except OSError:
                    pass
            time.sleep(0.05)

    try:
        for i, spelling in enumerate(spellings):
            port = free_port()
            agents.append(Agent(agent_config(tmp_path / ("a%d" % i), port, spelling, size=1), port))
        # The key is logged as requested, and again as not supported.
        loads = [threading.Thread(target=hammer, args=(a.port, stop, "no.such.key." + "x" * 4000))
                 for a in agents for _ in range(3)]
        loads.append(threading.Thread(target=watch))
        for t in loads:
            t.start()
        # A fault of the lock shows within a rotation or two.
        deadline = time.time() + 90
        while time.time() < deadline and not failed and len(backups) < 8:
            time.sleep(0.2)
        stop.set()
        for t in loads:
            t.join(timeout=10)
    finally:
        ended = [a.stop() for a in agents]
    assert not failed, "a rotation failed its rename: the agents wrote one file under several locks"
    assert len(backups) >= 8, "too few rotations: %d" % len(backups)
    assert [status for status, _, _ in ended] == [0, 0, 0], ended
