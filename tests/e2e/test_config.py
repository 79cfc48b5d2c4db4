"""Configuration loading end to end: bad files stop the agent with the exact message
and exit status, and the host name is derived from an item when it is not set."""
import re
import socket
import subprocess

import pytest

from conftest import free_port, run_exe, winpath, write_config

# Status 1 for file errors; exit(-1) of a failed start-up check is seen as 255.
FILE_ERROR = 1
FATAL = 255


def stderr_line(err, message):
    """True when one standard-error line ends with exactly the message."""
    return any(line.endswith(": " + message) for line in err.splitlines())


def run_config(tmp_path, lines, test_key="agent.ping", timeout=60):
    """Runs -t (lenient load) or, with test_key None, the strict load of a normal start."""
    if test_key is None:
        # Should a check let the agent start after all, it listens on a port of its own
        # (lines after the file's keep the messages' line numbers) and is ended soon.
        lines = list(lines) + ["ListenIP=127.0.0.1", "ListenPort=%d" % free_port()]
        timeout = min(timeout, 20)
    config = write_config(tmp_path, lines)
    args = ["-c", winpath(config)]
    if test_key is not None:
        args += ["-t", test_key]
    return (config,) + run_exe(args, timeout=timeout)


# (lines, message with {conf} for the file's Windows path, status, run as -t)
BAD_FILES = [
    (["Server=127.0.0.1", "ListenPort"],
     'invalid entry [ListenPort] (not following "parameter=value" notation) in config file [{conf}], line 2',
     FILE_ERROR, True),
    (["Serverr=127.0.0.1"], "unknown parameter [Serverr] in config file [{conf}], line 1", FILE_ERROR, True),
    (["listenport=10050"], "unknown parameter [listenport] in config file [{conf}], line 1", FILE_ERROR, True),
    (["ListenPort=1023"], "wrong value of [ListenPort] in config file [{conf}], line 1", FILE_ERROR, True),
    (["ListenPort=32768"], "wrong value of [ListenPort] in config file [{conf}], line 1", FILE_ERROR, True),
    (["", "Timeout=31"], "wrong value of [Timeout] in config file [{conf}], line 2", FILE_ERROR, True),
    (["BufferSize=1"], "wrong value of [BufferSize] in config file [{conf}], line 1", FILE_ERROR, True),
    (["Timeout=3 # seconds"], "wrong value of [Timeout] in config file [{conf}], line 1", FILE_ERROR, True),
    (["ServerActive=a,a:10051"],
     'error parsing a "ServerActive" option: address "a:10051" specified more than once', FILE_ERROR, True),
    (["ServerActive=srv,host:"], 'error parsing a "ServerActive" option: address "host:" is invalid',
     FILE_ERROR, True),
    (["PerfCounter=cpu,x"], "PerfCounter 'cpu,x' FAILED: cannot parse interval", FATAL, True),
    (["PerfCounter=a,b,c,d"], "PerfCounter 'a,b,c,d' FAILED: required parameter missing", FATAL, True),
    (["Hostname=h"], "StartAgents is not 0, parameter Server must be defined", FILE_ERROR, False),
    (["StartAgents=0", "Hostname=h"], "either active or passive checks must be enabled", FATAL, False),
    (["Server=127.0.0.1", "Hostname=" + "h" * 65], "invalid host name: [" + "h" * 65 + "]", FATAL, False),
    (["Server=127.0.0.1", "Hostname=a/b"], "invalid host name: [a/b]", FATAL, False),
]


@pytest.mark.parametrize("lines,message,status,as_test", BAD_FILES)
def test_bad_configuration_stops_the_agent(tmp_path, lines, message, status, as_test):
    config, rc, out, err = run_config(tmp_path, lines, "agent.ping" if as_test else None)
    expected = message.format(conf=winpath(config))
    assert stderr_line(err, expected), err
    assert rc == status, (rc, err)


def test_missing_file_is_an_error_only_when_running(tmp_path):
    missing = winpath(tmp_path / "missing.conf")
    rc, out, err = run_exe(["-c", missing])
    assert stderr_line(err, "cannot open config file [%s]: [2] No such file or directory" % missing), err
    assert rc == FILE_ERROR

    rc, out, err = run_exe(["-c", missing, "-t", "agent.ping"])
    assert rc == 0, err
    assert re.match(r"^agent\.ping +\[u\|1\]$", out.strip()), out


def test_include_errors(tmp_path):
    # A missing include stops even the lenient load.
    missing = winpath(tmp_path / "missing.conf")
    config, rc, out, err = run_config(tmp_path, ["Include=" + missing])
    assert stderr_line(err, "cannot open config file [%s]: [2] No such file or directory" % missing), err
    assert rc == FILE_ERROR

    # Include takes one file, not a directory.
    (tmp_path / "conf.d").mkdir()
    directory = winpath(tmp_path / "conf.d")
    config, rc, out, err = run_config(tmp_path, ["Include=" + directory])
    assert re.search(r": cannot open config file \[%s\]: \[\d+\] " % re.escape(directory), err), err
    assert rc == FILE_ERROR


def test_self_include_is_refused(tmp_path):
    config = tmp_path / "agent.conf"
    config.write_text("Include=%s\nServer=127.0.0.1\n" % winpath(config))
    rc, out, err = run_exe(["-c", winpath(config), "-t", "agent.ping"])
    assert stderr_line(err, "Recursion detected! Skipped processing of '%s'." % winpath(config)), err
    assert err.count("Recursion detected!") == 1, err
    # The rest of the file was never read: the agent does not go on with half of it.
    assert rc == FILE_ERROR, err
    assert out == ""


def wine_hostname(key):
    rc, out, err = run_exe(["-c", "Z:\\nonexistent\\agent.conf", "-t", key])
    assert rc == 0, err
    match = re.match(r"^\S+ +\[s\|(.*)\]$", out.strip())
    assert match, out
    return match.group(1)


def test_hostname_defaults_to_the_computer_name():
    # No file at all: every default, Hostname from system.hostname.
    name = wine_hostname("agent.hostname")
    assert name == wine_hostname("system.hostname")
    # The computer name is the host's name in NetBIOS form: upper case, at most 15 characters.
    host = socket.gethostname().split(".")[0]
    assert name.lower() == host[:15].lower()
    assert wine_hostname("system.hostname[host]").lower() == host.lower()


def test_long_hostname_item_is_cut_to_64(tmp_path):
    long_name = "n" * 70
    config, rc, out, err = run_config(
        tmp_path, ["HostnameItem=system.run[echo %s]" % long_name], test_key="agent.hostname")
    assert rc == 0, err
    assert out.strip().endswith("[s|%s]" % ("n" * 64)), out
    assert stderr_line(err, "Warning: hostname truncated to [%s])" % ("n" * 64)), err


def test_hostname_item_failure_is_a_warning(tmp_path):
    config, rc, out, err = run_config(tmp_path, ["HostnameItem=no.such.item"], test_key="agent.ping")
    assert rc == 0, err
    assert stderr_line(err, "Warning: failed to get system hostname from [no.such.item])"), err


def test_configured_hostname_wins(tmp_path):
    config, rc, out, err = run_config(
        tmp_path, ["Hostname=my host", "HostnameItem=system.hostname", "StartAgents=0"],
        test_key="agent.hostname")
    assert rc == 0, err
    assert out.strip().endswith("[s|my host]"), out
    assert stderr_line(err, "Warning: both Hostname and HostnameItem defined, using [my host]"), err


SAMPLE = __import__("pathlib").Path(__file__).resolve().parents[2] / "conf" / "norvane_agentd.conf"


def test_sample_configuration_loads(tmp_path):
    # As shipped (everything commented out), and with every documented default and
    # example switched on, the sample file is accepted.
    text = SAMPLE.read_text()
    rc, out, err = run_exe(["-c", winpath(SAMPLE), "-t", "agent.ping"])
    assert rc == 0 and err == "", err

    settings = [line[2:] for line in text.splitlines()
                if re.match(r"^# [A-Z][A-Za-z]+=", line) and not line.startswith("# Include=")]
    assert len(settings) == 37, settings
    config, rc, out, err = run_config(tmp_path, settings)
    assert rc == 0, err
    assert "[u|1]" in out, out
