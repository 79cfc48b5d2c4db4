"""Shared fixtures of the end-to-end tests: they run the real agent under Wine."""
import os
import pathlib
import signal
import socket
import struct
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# NVN_BUILD names another build tree (relative to the top of the work tree).
BIN = ROOT / os.environ.get("NVN_BUILD", "build/windows") / "bin"
EXE = BIN / "norvane_agentd.exe"


def wine_env(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", str(ROOT / "build" / "windows" / "wineprefix"))
    env["WINEDEBUG"] = env.get("NVN_WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    if extra:
        env.update(extra)
    return env


def winpath(path):
    """The Windows name Wine gives a host path (drive Z: is the host's root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def run_exe(args, timeout=60, exe=EXE, env=None, cwd=None):
    """Runs a Windows program to its end; returns (status, stdout, stderr) as text."""
    proc = subprocess.run(["wine", str(exe), *args], capture_output=True, timeout=timeout,
                          env=wine_env(env), cwd=cwd, stdin=subprocess.DEVNULL)
    return (proc.returncode,
            proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            proc.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def free_port():
    """A free loopback port inside the range ListenPort accepts (1024-32767); the
    system's own choice would come from the ephemeral range above it."""
    import random
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def write_config(directory, lines):
    path = pathlib.Path(directory) / "agent.conf"
    path.write_text("\n".join(lines) + "\n")
    return path


def frame(payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return b"NVND\x01" + struct.pack("<Q", len(payload)) + payload


def read_frame(sock, timeout=10):
    """Reads one framed answer; returns its payload."""
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    assert data[:5] == b"NVND\x01", data[:32]
    (length,) = struct.unpack("<Q", data[5:13])
    assert len(data) == 13 + length
    return data[13:]


def ask(port, payload, framed=True, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(frame(payload) if framed else (payload.encode() if isinstance(payload, str) else payload))
        return read_frame(s, timeout)


def reg_query(key, *options):
    proc = subprocess.run(["wine", "reg", "query", key, *options], capture_output=True, timeout=60,
                          env=wine_env(), stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def wait_for(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


# A console start waits 10 s in StartServiceCtrlDispatcherW while the control pipe of the
# service this value numbers is in use, and Wine's service manager moves the value on each
# service it starts: it is set to a number no service has before a console agent starts,
# once at first and again after each test of a module that says STARTS_SERVICES.
SERVICE_CURRENT = r"HKLM\System\CurrentControlSet\Control\ServiceCurrent"
UNUSED_SERVICE_NUMBER = 9999
_service_pipe_free = False


def free_service_pipe():
    global _service_pipe_free
    if _service_pipe_free:
        return
    subprocess.run(["wine", "reg", "add", SERVICE_CURRENT, "/ve", "/t", "REG_DWORD",
                    "/d", str(UNUSED_SERVICE_NUMBER), "/f"], capture_output=True, timeout=60,
                   env=wine_env(), stdin=subprocess.DEVNULL, check=True)
    _service_pipe_free = True


def pytest_runtest_teardown(item):
    global _service_pipe_free
    if getattr(item.module, "STARTS_SERVICES", False):
        _service_pipe_free = False


def launch_agent(config, env=None, exe=EXE):
    """Starts the agent in the console with a configuration file; the caller ends it."""
    free_service_pipe()
    return subprocess.Popen(["wine", str(exe), "-c", winpath(config)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=wine_env(env))


def stop_process(proc, sig=signal.SIGINT, timeout=15):
    """Ends a started program, killed if it does not end in time; returns its output."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        return proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.communicate()


# A console agent ends at once on Ctrl+C (its exit does not wait for the workers); Wine
# takes a moment more to end the process on a busy machine. A stop that hangs is killed
# after STOP_KILL_SECONDS, well past the bound of a clean one.
CLEAN_STOP_SECONDS = 8
STOP_KILL_SECONDS = 20


def agent_log(directory, name="agent.log"):
    """The agent's log file in directory as text; empty while the agent has not made it."""
    path = pathlib.Path(directory) / name
    return path.read_text(errors="replace") if path.exists() else ""


def log_lines(directory, text):
    """The lines of the agent's log that hold text."""
    return [line for line in agent_log(directory).splitlines() if text in line]


class Agent:
    """An agent running in the console under Wine. With a port, the start waits until it
    listens there; without one (active checks only) it returns at once."""

    def __init__(self, config, port=None, env=None, startup=30, exe=EXE):
        self.port = port
        self.proc = launch_agent(config, env, exe)
        self.stop_asked = None
        self.stopped = None
        if port is None:
            return
        deadline = time.time() + startup
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("agent ended at start: %r" % (self.proc.communicate(),))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise AssertionError("agent did not listen on port %d" % port)

    def ask_stop(self, sig=signal.SIGINT):
        """Sends the stop signal (once) without waiting for the end; stop() waits for it."""
        if self.stop_asked is None:
            self.stop_asked = time.monotonic()
            self.ended_before = self.proc.poll() is not None
            if not self.ended_before:
                self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGINT, timeout=STOP_KILL_SECONDS):
        """Ends the agent, killed if it does not end in time from the stop signal; returns
        (status, stdout, stderr). Only the first call stops it: later ones give the same."""
        if self.stopped is None:
            self.ask_stop(sig)
            self.killed = False
            try:
                out, err = self.proc.communicate(timeout=max(1, self.stop_asked + timeout - time.monotonic()))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.killed = True
                out, err = self.proc.communicate()
            self.stop_seconds = time.monotonic() - self.stop_asked
            self.stopped = (self.proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))
        return self.stopped

    def check_clean_stop(self):
        """Asserts that the agent ran until its stop, and then ended by itself at once with
        status 0."""
        status, out, err = self.stop()
        assert not self.ended_before, "the agent ended before its stop, status %s: %r" % (status, err[-2000:])
        assert not self.killed, "the agent did not end within %d s of its stop and was killed" % STOP_KILL_SECONDS
        assert status == 0, "the agent's stop ended with status %s: %r" % (status, err[-2000:])
        assert self.stop_seconds < CLEAN_STOP_SECONDS, "the agent took %.1f s to stop" % self.stop_seconds


def stop_agents(agents):
    """Stops every agent, then asserts that each stop was clean."""
    for agent in agents:
        agent.stop()
    for agent in agents:
        agent.check_clean_stop()


@pytest.fixture
def start_agent(tmp_path):
    """start_agent(lines) writes a configuration on a free port and starts the agent; at
    the end every agent is stopped and each stop must be clean."""
    agents = []

    def start(lines, port=None, env=None):
        port = port or free_port()
        config = write_config(tmp_path, ["ListenIP=127.0.0.1", "ListenPort=%d" % port,
                                         "LogFile=" + winpath(tmp_path / "agent.log")] + list(lines))
        agent = Agent(config, port, env)
        agents.append(agent)
        return agent

    yield start
    stop_agents(agents)


@pytest.fixture
def server():
    """server(checks, regexp) starts a test server of active checks; all stop at the end."""
    from active_server import ActiveServer
    servers = []

    def make(checks=(), regexp=None):
        s = ActiveServer(checks=list(checks), regexp=regexp).start()
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.stop()
