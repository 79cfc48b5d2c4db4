"""Process items of a running agent under Wine against helper processes the test starts
and ends: counts that go up and down exactly, by name, in any letter case and by user,
the attribute aggregates, and processes that end while they are measured."""
import shutil
import subprocess
import threading
import time

from conftest import BIN, ask, wine_env

HELPER = BIN / "spawn_child.exe"
NOT_SUPPORTED = b"NVN_NOTSUPPORTED"


def number(agent, key):
    answer = ask(agent.port, key)
    try:
        return float(answer)
    except ValueError:
        raise AssertionError("%s gave %r" % (key, answer))


def wait_for_count(agent, key, expected, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if number(agent, key) == expected:
            return
        time.sleep(0.1)
    raise AssertionError("%s stayed at %s, not %s" % (key, number(agent, key), expected))


class Helpers:
    """Copies of the helper under a name of this test's own, each sleeping until ended."""

    def __init__(self, tmp_path, agent):
        self.name = "nvnproc%d.exe" % agent.port
        self.path = tmp_path / self.name
        shutil.copy(HELPER, self.path)
        self.procs = []

    def start(self, ms=60000):
        proc = subprocess.Popen(["wine", str(self.path), "sleep", str(ms)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=wine_env())
        self.procs.append(proc)
        return proc

    def end(self, proc):
        proc.kill()
        proc.wait(30)
        self.procs.remove(proc)

    def end_all(self):
        for proc in list(self.procs):
            self.end(proc)


def windows_user():
    out = subprocess.run(["wine", "cmd", "/c", "echo %USERNAME%"], capture_output=True, timeout=60,
                         env=wine_env(), stdin=subprocess.DEVNULL).stdout
    return out.decode().strip()


def test_counts_follow_helper_processes(start_agent, tmp_path):
    agent = start_agent(["Server=127.0.0.1"])
    helpers = Helpers(tmp_path, agent)
    user = windows_user()
    key = "proc.num[%s]" % helpers.name
    try:
        assert number(agent, key) == 0
        for _ in range(3):
            helpers.start()
        wait_for_count(agent, key, 3)
        assert number(agent, "proc.num[%s]" % helpers.name.upper()) == 3
        assert number(agent, "proc.num[%s,%s]" % (helpers.name, user)) == 3
        assert number(agent, "proc.num[%s,%s]" % (helpers.name, user.swapcase())) == 3
        assert number(agent, "proc.num[%s,no-such-user]" % helpers.name) == 0
        assert number(agent, "proc.num[,no-such-user]") == 0
        assert number(agent, "proc.num[]") >= 4
        assert number(agent, "proc.num[,%s]" % user) >= 4

        wkset_sum = number(agent, "proc_info[%s,wkset,sum]" % helpers.name)
        wkset_min = number(agent, "proc_info[%s,wkset,min]" % helpers.name)
        wkset_max = number(agent, "proc_info[%s,wkset,max]" % helpers.name)
        wkset_avg = number(agent, "proc_info[%s,wkset,avg]" % helpers.name)
        assert 0 < wkset_min <= wkset_avg <= wkset_max <= wkset_sum
        assert number(agent, "proc_info[%s]" % helpers.name) > 0
        for attribute in ["pf", "ktime", "utime", "gdiobj", "userobj", "io_read_b", "io_read_op",
                          "io_write_b", "io_write_op", "io_other_b", "io_other_op"]:
            assert number(agent, "proc_info[%s,%s,sum]" % (helpers.name, attribute)) >= 0

        helpers.end(helpers.procs[0])
        wait_for_count(agent, key, 2)
        helpers.start()
        helpers.start()
        wait_for_count(agent, key, 4)
        helpers.end_all()
        wait_for_count(agent, key, 0)
        assert number(agent, "proc_info[%s,wkset,sum]" % helpers.name) == 0
    finally:
        helpers.end_all()


def test_refused_process_keys(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    for key in ["proc.num[a,b,c]", "proc.num[%s]" % ("x" * 300), "proc_info[]", "proc_info[,wkset]",
                "proc_info[x.exe,WKSET]", "proc_info[x.exe,wkset,Avg]", "proc_info[x.exe,vmsize,avg,x]",
                "proc_info[x.exe,nosuch]"]:
        assert ask(agent.port, key) == NOT_SUPPORTED, key
    assert number(agent, "proc_info[nosuch.exe]") == 0


def test_processes_ending_while_measured(start_agent, tmp_path):
    agent = start_agent(["Server=127.0.0.1", "StartAgents=4"])
    helpers = Helpers(tmp_path, agent)
    errors = []
    stop = threading.Event()

    def measure(key):
        while not stop.is_set():
            try:
                number(agent, key)
            except Exception as e:  # noqa: BLE001 - any failure is the test's finding
                errors.append("%s: %s" % (key, e))
                return

    keys = ["proc.num[%s]" % helpers.name, "proc_info[%s,wkset,sum]" % helpers.name, "proc.num[,%s]" % "x",
            "proc_info[%s,io_read_b,max]" % helpers.name]
    threads = [threading.Thread(target=measure, args=(k,)) for k in keys]
    for t in threads:
        t.start()
    try:
        # Short-lived helpers end on their own while the requests run.
        for _ in range(6):
            for _ in range(3):
                helpers.start(ms=150)
            for proc in list(helpers.procs):
                proc.wait(30)
                helpers.procs.remove(proc)
    finally:
        stop.set()
        for t in threads:
            t.join(60)
        helpers.end_all()
    assert errors == []
    assert ask(agent.port, "agent.ping") == b"1"
