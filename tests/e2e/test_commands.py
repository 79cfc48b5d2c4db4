"""Commands as items under Wine through -t: system.run and EnableRemoteCommands, its
modes, UserParameter expansion and refusals, aliases, duplicates that stop the agent,
the time limit on commands and HostnameItem=system.run[...]; and the commands a running
agent is waiting for when it stops."""
import os
import pathlib
import re
import signal
import threading
import time

import pytest

from conftest import BIN, ask, run_exe, wait_for, winpath, write_config

PROGRAM = "norvane_agentd.exe"
HELPER = BIN / "spawn_child.exe"
NOT_SUPPORTED = "[m|NVN_NOTSUPPORTED]"
SPECIAL = ('special characters "\\, \', ", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, |, #, @, 0x0a"'
           " are not allowed in the parameters")


def stderr_lines(err):
    """Standard-error lines without the "program [thread id]: " prefix."""
    return [re.sub(r"^%s \[\d+\]: " % re.escape(PROGRAM), "", line) for line in err.splitlines()]


def evaluate(tmp_path, lines, key, timeout=60):
    """Runs -t with a configuration of the given lines; returns (status, value part, stderr lines)."""
    config = write_config(tmp_path, lines)
    status, out, err = run_exe(["-c", winpath(config), "-t", key], timeout=timeout)
    value = None
    if out.startswith(key):
        value = out[len(key):].rstrip("\n").lstrip(" ")
    return status, value, stderr_lines(err)


def processes_with(text):
    """Linux ids of live processes whose command line holds text (Wine shows the Windows one)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text in cmdline and state not in ("Z", "X"):
            found.append(int(entry.name))
    return found


@pytest.mark.parametrize("key, value", [
    ("system.run[echo x]", "[t|x]"),
    ("system.run[echo x,wait]", "[t|x]"),
    ("system.run[echo x,waitwaitwait]", "[t|x]"),
    ("system.run[echo x,later]", NOT_SUPPORTED),
    ("system.run[,wait]", NOT_SUPPORTED),
    ("system.run[a,b,c]", NOT_SUPPORTED),
    ("system.run[exit 0]", NOT_SUPPORTED),
])
def test_system_run_with_remote_commands(tmp_path, key, value):
    status, got, err = evaluate(tmp_path, ["EnableRemoteCommands=1"], key)
    assert status == 0, err
    assert got == value


@pytest.mark.parametrize("lines", [[], ["EnableRemoteCommands=0"]])
def test_system_run_refused_without_remote_commands(tmp_path, lines):
    marker = tmp_path / "ran.txt"
    status, got, err = evaluate(tmp_path, lines, "system.run[echo x> %s]" % winpath(marker))
    assert status == 0, err
    assert got == NOT_SUPPORTED
    assert not marker.exists(), "a refused command must not run"


def test_system_run_nowait_answers_at_once(tmp_path):
    marker = tmp_path / "later.txt"
    started = time.monotonic()
    status, got, err = evaluate(tmp_path, ["EnableRemoteCommands=1", "LogRemoteCommands=1"],
                                "system.run[echo x> %s,nowait]" % winpath(marker))
    assert status == 0, err
    assert got == "[u|1]"
    assert "Warning: Executing command 'echo x> %s'" % winpath(marker) in err
    deadline = started + 20
    while not marker.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert marker.exists(), "the detached command did not run"


def test_command_outliving_timeout_is_ended_with_its_children(tmp_path):
    marker = tmp_path / "grandchild.pid"
    lines = ["EnableRemoteCommands=1", "Timeout=2"]
    key = "system.run[%s tree %s inherit linger]" % (winpath(HELPER), winpath(marker))
    started = time.monotonic()
    try:
        status, got, err = evaluate(tmp_path, lines, key)
        elapsed = time.monotonic() - started
        assert status == 0, err
        assert got == NOT_SUPPORTED
        assert "timeout while executing a shell script" not in "\n".join(err)
        assert marker.exists(), "the grandchild never started"
        assert elapsed < 15
        deadline = time.monotonic() + 10
        # The whole Windows path: this test's own directory, not another run's.
        while processes_with(winpath(marker)) and time.monotonic() < deadline:
            time.sleep(0.2)
        assert processes_with(winpath(marker)) == []
    finally:
        for pid in processes_with(winpath(marker)):
            os.kill(pid, signal.SIGKILL)


def test_output_over_the_limit_is_refused(tmp_path):
    lines = ["EnableRemoteCommands=1"]
    status, got, err = evaluate(tmp_path, lines, "system.run[%s write 524287]" % winpath(HELPER))
    assert status == 0, err
    assert got == "[t|%s]" % ("a" * 524287)
    status, got, err = evaluate(tmp_path, lines, "system.run[%s write 524288]" % winpath(HELPER))
    assert status == 0, err
    assert got == NOT_SUPPORTED
    assert "Error: command output exceeded limit of 512 KB" in err


@pytest.mark.parametrize("key, value", [
    ("empty", "[t|]"),                 # no output: the empty text, unlike system.run
    ("echo.p[a,\"b c\"]", "[t|a b c $ echo $1 $2 $$ $0]"),
    ("dollar", "[t|5$]"),
    ("echo.p[a;b]", NOT_SUPPORTED),
])
def test_user_parameters(tmp_path, key, value):
    lines = ["UserParameter=empty,exit 0",
             "UserParameter=echo.p[*],echo $1 $2 $$ $0",
             "UserParameter=dollar,echo 5$"]
    status, got, err = evaluate(tmp_path, lines, key)
    assert status == 0, err
    assert got == value


def test_special_characters_refused_with_warning_unless_unsafe(tmp_path):
    lines = ["UserParameter=echo.p[*],echo $1"]
    status, got, err = evaluate(tmp_path, lines, "echo.p[a;b]")
    assert status == 0
    assert got == NOT_SUPPORTED
    assert "Warning: item [echo.p[a;b]] error: " + SPECIAL in err

    status, got, err = evaluate(tmp_path, lines + ["UnsafeUserParameters=1"], "echo.p[a;b]")
    assert status == 0, err
    assert got == "[t|a;b]"


def test_refused_user_parameter_lines_are_skipped(tmp_path):
    lines = ["UserParameter=x[a],echo 1", "UserParameter=key ,echo 2", "UserParameter=ok,echo 3"]
    status, got, err = evaluate(tmp_path, lines, "ok")
    assert status == 0, err
    assert got == "[t|3]"
    assert 'Warning: failed to add UserParameter "x[a]": invalid key' in err
    assert 'Warning: failed to add UserParameter "key ": parsing error' in err


@pytest.mark.parametrize("lines, message", [
    (["UserParameter=agent.ping,echo 1"], 'ERROR: failed to add UserParameter "agent.ping": duplicate key'),
    (["UserParameter=mine,echo 1", "UserParameter=mine[*],echo 2"],
     'ERROR: failed to add UserParameter "mine[*]": duplicate key'),
    (["UserParameter=ping"], 'ERROR: UserParameter "ping" FAILED: not comma-separated'),
    (["Alias=ping:agent.ping", "Alias=ping:agent.version"], 'ERROR: failed to add Alias "ping": duplicate name'),
    (["Alias=ping"], 'ERROR: Alias "ping" FAILED: not colon-separated'),
])
def test_duplicates_and_malformed_lines_stop_the_agent(tmp_path, lines, message):
    status, got, err = evaluate(tmp_path, lines, "agent.ping")
    assert status == 255
    assert got is None
    assert message in err


@pytest.mark.parametrize("key, value", [
    ("ping", "[u|1]"),
    ("ping[]", NOT_SUPPORTED),
    ("agent.ping", "[u|1]"),
    ("spaced ", "[u|1]"),
])
def test_alias(tmp_path, key, value):
    status, got, err = evaluate(tmp_path, ["Alias=ping:agent.ping", "Alias=spaced :agent.ping"], key)
    assert status == 0, err
    assert got == value


def test_hostname_item_runs_a_command_with_remote_commands_disabled(tmp_path):
    lines = ["HostnameItem=system.run[echo hostfromcmd]"]
    status, got, err = evaluate(tmp_path, lines, "agent.hostname")
    assert status == 0, err
    assert got == "[s|hostfromcmd]"

    status, got, err = evaluate(tmp_path, lines, "system.run[echo hostfromcmd]")
    assert status == 0, err
    assert got == NOT_SUPPORTED


def test_stop_ends_the_commands_it_waits_for(tmp_path, start_agent):
    # Commands started with nowait are left alone by the stop, but in a console under Wine
    # they end with the console anyway; the unit tests check that the stop spares them.
    waited = [tmp_path / ("waited%d.pid" % i) for i in range(3)]
    tree = "%s tree %%s inherit linger" % winpath(HELPER)
    agent = start_agent(["Server=127.0.0.1", "EnableRemoteCommands=1", "Timeout=30", "StartAgents=4",
                         "UserParameter=nvn.e2e.linger," + tree % winpath(waited[2])])
    keys = ["system.run[%s]" % (tree % winpath(waited[0])), "system.run[%s]" % (tree % winpath(waited[1])),
            "nvn.e2e.linger"]
    askers = [threading.Thread(target=lambda key=key: _ask_quietly(agent.port, key), daemon=True) for key in keys]
    try:
        for asker in askers:
            asker.start()
        assert wait_for(lambda: all(processes_with(winpath(m)) for m in waited), 30), \
            "the commands did not all start"

        # The trees hold the agent's output pipes, so the agent's end is awaited after theirs.
        agent.ask_stop()
        assert wait_for(lambda: not any(processes_with(winpath(m)) for m in waited), 15), \
            "the trees of waited-for commands outlived the agent"
        status, out, err = agent.stop()
        assert status == 0, err
    finally:
        for marker in waited:
            for pid in processes_with(winpath(marker)):
                os.kill(pid, signal.SIGKILL)


def _ask_quietly(port, key):
    """A request whose answer does not matter: the agent stops while it runs."""
    try:
        ask(port, key, timeout=40)
    except (OSError, AssertionError):
        pass
