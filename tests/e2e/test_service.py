"""The agent as a Windows service under Wine's service control manager: install, start,
answer a passive check, stop and uninstall, and stops that are clean every time, also in
the middle of slow work and with every kind of thread and listener."""
import contextlib
import re
import shutil
import socket
import subprocess
import time

import pytest

from active_server import ActiveServer, check
from conftest import (EXE, ask, frame, free_port, listening, read_frame, reg_query, run_exe, wait_for, wine_env,
                      winpath, write_config)

# Its tests start services: the console start of later agents is set free again after each.
STARTS_SERVICES = True


def service_state(name):
    proc = subprocess.run(["wine", "sc", "query", name], capture_output=True, timeout=60, env=wine_env(),
                          stdin=subprocess.DEVNULL)
    found = re.search(r"STATE\s*:\s*\d+\s+(\w+)", proc.stdout.decode("utf-8", "replace"))
    return found.group(1) if found else None


def test_service_lifecycle(tmp_path):
    port = free_port()
    host = "e2e-%d" % port
    name = "Norvane Agent [%s]" % host
    config = write_config(tmp_path, ["Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                                     "Hostname=" + host, "LogFile=" + winpath(tmp_path / "agent.log")])
    args = ["-c", winpath(config), "-m"]
    try:
        status, out, err = run_exe(args + ["-i"])
        assert status == 0, err
        assert "service [%s] installed successfully" % name in err
        assert "event source [%s] installed successfully" % name in err

        status, out, err = run_exe(args + ["-i"])
        assert status == 255
        assert "ERROR: service [%s] already exists" % name in err

        rc, text = reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\" + name)
        assert rc == 0 and "EventMessageFile" in text and "TypesSupported" in text
        rc, text = reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name)
        assert rc == 0 and "--multiple-agents --config" in text

        status, out, err = run_exe(args + ["-s"])
        assert status == 0, err
        assert "service [%s] started successfully" % name in err
        assert wait_for(lambda: listening(port), 30), "the service does not listen"
        assert ask(port, "agent.ping") == b"1"
        assert ask(port, "agent.hostname") == host.encode()

        status, out, err = run_exe(args + ["-x"])
        assert status == 0, err
        assert "service [%s] stopped successfully" % name in err
        assert wait_for(lambda: not listening(port), 30), "the service still listens"
        # The listeners close first; the service is stopped once its threads have ended.
        assert wait_for(lambda: service_state(name) == "STOPPED", 30), "the service does not reach STOPPED"
        log = (tmp_path / "agent.log").read_text()
        assert "Norvane Agent shutdown requested" in log
        assert "Something impossible" not in log

        status, out, err = run_exe(args + ["-d"])
        assert status == 0, err
        assert "service [%s] uninstalled successfully" % name in err
        assert "event source [%s] uninstalled successfully" % name in err
        assert reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name)[0] != 0
    finally:
        run_exe(args + ["-x"])
        run_exe(args + ["-d"])


def test_uninstall_of_a_missing_service_fails(tmp_path):
    config = write_config(tmp_path, ["Server=127.0.0.1", "Hostname=e2e-missing"])
    status, out, err = run_exe(["-c", winpath(config), "-m", "-d"])
    assert status == 255
    assert "ERROR: cannot open service [Norvane Agent [e2e-missing]]: " in err


def test_service_tasks_refuse_a_name_that_does_not_fit(tmp_path):
    """A host name that makes the service name pass its 63 bytes is refused, never cut:
    a cut name would install or remove another service."""
    host = "e2e-long-name-%d-" % free_port()
    host += "h" * (63 - len("Norvane Agent []") - len(host) + 1)  # one byte too many
    cut_name = ("Norvane Agent [%s]" % host)[:63]
    config = write_config(tmp_path, ["Server=127.0.0.1", "Hostname=" + host])
    args = ["-c", winpath(config), "-m"]
    try:
        for task in ("-i", "-s", "-x", "-d"):
            status, out, err = run_exe(args + [task])
            assert status == 255, (task, err)
            assert "ERROR: service name [Norvane Agent [%s]] is longer than 63 bytes" % host in err, (task, err)
        assert reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + cut_name)[0] != 0
        assert reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\" + cut_name)[0] != 0

        # One byte less fits and installs under the whole name.
        config = write_config(tmp_path, ["Server=127.0.0.1", "Hostname=" + host[:-1]])
        status, out, err = run_exe(["-c", winpath(config), "-m", "-i"])
        assert status == 0 and "service [Norvane Agent [%s]] installed successfully" % host[:-1] in err, err
    finally:
        run_exe(["-c", winpath(config), "-m", "-d"])
        run_exe(args + ["-d"])


def test_install_refuses_a_command_line_that_does_not_fit(tmp_path):
    """Program and configuration paths that are each allowed but too long together."""
    def long_dir(root, length):
        path = root
        while len(winpath(path)) < length - 30:
            path = path / ("d" * min(40, length - 30 - len(winpath(path))))
        path = path / ("e" * (length - len(winpath(path)) - len("\\norvane_agentd.exe") - 1))
        path.mkdir(parents=True)
        return path

    exe_dir = long_dir(tmp_path / "x", 250)
    exe = exe_dir / "norvane_agentd.exe"
    shutil.copy(str(EXE), str(exe))
    conf_dir = long_dir(tmp_path / "c", 250)
    host = "e2e-long-%d" % free_port()
    config = write_config(conf_dir, ["Server=127.0.0.1", "Hostname=" + host])
    assert 240 < len(winpath(exe)) < 260 and 240 < len(winpath(config)) < 260
    args = ["-c", winpath(config), "-m"]
    try:
        status, out, err = run_exe(args + ["-i"], exe=exe)
        assert status == 255, err
        assert "ERROR: cannot create service [Norvane Agent [%s]]: " % host in err
        assert reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvane Agent [%s]" % host)[0] != 0
    finally:
        run_exe(args + ["-d"], exe=exe)


def test_service_stops_cleanly_every_time(tmp_path):
    """Start and stop through the service manager, by -x and by sc stop in turn: every
    stop is answered at once, and the service reports itself stopped after its threads
    have ended, never through the end of its process."""
    cycles = 20
    # Each cycle has its own budget, so a slow start early on does not starve the later
    # cycles; a stop that hangs overruns it by far.
    cycle_seconds = 60
    port = free_port()
    host = "e2e-cycles-%d" % port
    name = "Norvane Agent [%s]" % host
    log_file = tmp_path / "agent.log"
    config = write_config(tmp_path, ["Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                                     "Hostname=" + host, "LogFile=" + winpath(log_file)])
    args = ["-c", winpath(config), "-m"]

    def left():
        return max(1, deadline - time.time())

    try:
        status, out, err = run_exe(args + ["-i"])
        assert status == 0, err
        for cycle in range(cycles):
            deadline = time.time() + cycle_seconds
            status, out, err = run_exe(args + ["-s"], timeout=left())
            assert status == 0, "cycle %d: %s" % (cycle, err)
            assert wait_for(lambda: listening(port), min(30, left())), "cycle %d: the service does not listen" % cycle
            # A listener that has just served is among those the stop must end.
            assert ask(port, "agent.ping") == b"1"

            if cycle % 2 == 0:
                status, out, err = run_exe(args + ["-x"], timeout=left())
                assert status == 0 and "service [%s] stopped successfully" % name in err, \
                    "cycle %d: %s" % (cycle, err)
            else:
                proc = subprocess.run(["wine", "sc", "stop", name], capture_output=True, timeout=left(),
                                      env=wine_env(), stdin=subprocess.DEVNULL)
                assert proc.returncode == 0, "cycle %d: sc stop: %r" % (cycle, proc.stdout)
            assert wait_for(lambda: service_state(name) == "STOPPED", min(30, left())), \
                "cycle %d: the service does not reach STOPPED" % cycle
    finally:
        run_exe(args + ["-x"])
        run_exe(args + ["-d"])

    log = log_file.read_text()
    assert "Something impossible" not in log and "did not all stop" not in log
    runs = log.split("Starting Norvane Agent [%s]" % host)[1:]
    assert len(runs) == cycles
    for cycle, run in enumerate(runs):
        # The three listeners and the collector end, in any order, after the request and
        # before the stop line.
        requested = run.find("Norvane Agent shutdown requested")
        stopped = run.find("Norvane Agent stopped.")
        assert 0 <= requested < stopped, "cycle %d:\n%s" % (cycle, run)
        between = run[requested:stopped]
        assert between.count("norvane_agentd listener stopped") == 3, "cycle %d:\n%s" % (cycle, run)
        assert between.count("norvane_agentd collector stopped") == 1, "cycle %d:\n%s" % (cycle, run)


def ask_at(host, port, payload, timeout=10):
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(frame(payload))
        return read_frame(s, timeout)


def listening_at(host, port):
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


@contextlib.contextmanager
def running_service(tmp_path, tag, lines, address="127.0.0.1"):
    """A service of its own with the configuration lines, installed, started and answering
    at address; stopped and removed at the end. Gives (name, port, log file)."""
    port = free_port()
    host = "e2e-%s-%d" % (tag, port)
    name = "Norvane Agent [%s]" % host
    log_file = tmp_path / "agent.log"
    config = write_config(tmp_path, ["Hostname=" + host, "ListenPort=%d" % port, "LogFile=" + winpath(log_file)]
                          + list(lines))
    args = ["-c", winpath(config), "-m"]
    try:
        status, out, err = run_exe(args + ["-i"])
        assert status == 0, err
        status, out, err = run_exe(args + ["-s"])
        assert status == 0, err
        assert wait_for(lambda: listening_at(address, port), 30), "the service does not listen"
        assert ask_at(address, port, "agent.ping") == b"1"
        yield name, port, log_file
    finally:
        run_exe(args + ["-x"])
        wait_for(lambda: service_state(name) == "STOPPED", 60)
        run_exe(args + ["-d"])


# The service manager gives a stop request 30 s; a stop that is kept ends in about a
# second, one that waits for a time-out takes Timeout (30 s) or more.
STOP_BOUND = 15


def stop_within_bound(name, log_file):
    """Stops the service with sc stop: the request is answered, the service is stopped
    within the bound and its log says every thread ended; gives the log of the run."""
    started = time.time()
    proc = subprocess.run(["wine", "sc", "stop", name], capture_output=True, timeout=120, env=wine_env(),
                          stdin=subprocess.DEVNULL)
    answered = time.time() - started
    assert proc.returncode == 0, "sc stop, after %.1f s: %r" % (answered, proc.stdout)
    assert wait_for(lambda: service_state(name) == "STOPPED", STOP_BOUND), "the service does not reach STOPPED"
    took = time.time() - started
    assert answered < STOP_BOUND and took < STOP_BOUND, (answered, took)
    log = log_file.read_text()
    assert "did not all stop" not in log and "Something impossible" not in log, log
    requested = log.find("Norvane Agent shutdown requested")
    stopped = log.find("Norvane Agent stopped.")
    assert 0 <= requested < stopped, log
    return log[requested:stopped]


def test_stop_with_timeout_30_ends_an_upload_to_a_silent_server_in_a_log_backlog(tmp_path):
    """A pass over a million lines of log, its upload taken by a server that never answers
    (an exchange of up to 60 s), and a Timeout that makes the old bound 33 s: sc stop is
    answered and the service stops in about a second, its active-checks thread ended."""
    backlog = tmp_path / "backlog.log"
    backlog.write_text("".join("line %d\n" % i for i in range(1, 1000001)))
    with ActiveServer(checks=[check("log[%s]" % winpath(backlog), 3600)]) as server:
        server.set_mode("hang", request="agent data")
        with running_service(tmp_path, "silent", ["Server=127.0.0.1", "ListenIP=127.0.0.1", "Timeout=30",
                                                  "ServerActive=127.0.0.1:%d" % server.port]) as (name, port, log_file):
            server.wait_for(lambda: server.messages("agent data"), 60)
            between = stop_within_bound(name, log_file)
    assert "norvane_agentd active check stopped" in between, between
    assert "started to fail" not in between, between


@pytest.mark.parametrize("listen_ip,address", [("0.0.0.0", "127.0.0.1"), ("::", "::1")], ids=["ipv4-any", "ipv6-any"])
def test_stop_with_server_names_and_wildcard_listeners(tmp_path, listen_ip, address):
    """Server holds a name, so a thread resolves it again each minute; the listeners wait
    on a wildcard address, woken at its family's loopback address."""
    with running_service(tmp_path, "names", ["Server=localhost,127.0.0.1,::1", "ListenIP=" + listen_ip],
                         address) as (name, port, log_file):
        assert wait_for(lambda: "started [server names]" in log_file.read_text(), 30)
        between = stop_within_bound(name, log_file)
    assert between.count("norvane_agentd listener stopped") == 3, between
    assert "norvane_agentd server names stopped" in between, between
