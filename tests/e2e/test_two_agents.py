"""Two agents of one machine: one killed in the middle of its logging leaves the other
answering, whether they share a log file or not."""
import signal
import threading
import time

import pytest

from conftest import Agent, ask, free_port, winpath, write_config


def agent_config(directory, port, log):
    directory.mkdir(exist_ok=True)
    return write_config(directory, ["Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                                    "StartAgents=4", "DebugLevel=4", "LogFileSize=0",
                                    "LogFile=" + winpath(log)])


def hammer(port, stop):
    """Requests in a loop, so that the agent logs all the time; failures (refused, or
    closed unanswered) are expected once it is killed."""
    while not stop.is_set():
        try:
            ask(port, "agent.ping", timeout=2)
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
