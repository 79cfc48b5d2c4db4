"""The agent's command line under Wine: help, version, usage on option errors, and the
item test (-t) and item list (-p) tasks; also the exe's version and message resources."""
import re
import subprocess

import pytest

from conftest import BIN, EXE, ROOT, run_exe, winpath, write_config

PROGRAM = "norvane_agentd.exe"
USAGE = "usage: %s [-Vhp] [-idsx] [-m] [-c <config-file>] [-t <item key>]\n" % PROGRAM
HELP_LINES = [
    "Options:",
    "",
    "  -c --config <config-file>  Absolute path to the configuration file",
    "  -p --print                 Print known items and exit",
    "  -t --test <item key>       Test specified item and exit",
    "  -h --help                  Give this help",
    "  -V --version               Display version number",
    "",
    "Functions:",
    "",
    "  -i --install          Install Norvane agent as service",
    "  -d --uninstall        Uninstall Norvane agent from service",
    "  -s --start            Start Norvane agent service",
    "  -x --stop             Stop Norvane agent service",
    "  -m --multiple-agents  Service name will include hostname",
]


def build_constants():
    """The version texts the exe was built with, from its build tree."""
    generated = BIN.parent / "generated"
    header = (generated / "nvncommon" / "version.h").read_text() + (generated / "build_revision.h").read_text()
    found = {name: re.search(r'#define %s\s+"([^"]*)"' % name, header).group(1)
             for name in ("NVN_PRODUCT_TITLE", "NVN_VERSION", "NVN_BUILD_REVISION", "NVN_RELEASE_DATE")}
    found["NVN_REVISION"] = found.pop("NVN_BUILD_REVISION")
    return found


def version_line():
    c = build_constants()
    return "%s v%s (revision %s) (%s)\n" % (c["NVN_PRODUCT_TITLE"], c["NVN_VERSION"], c["NVN_REVISION"],
                                            c["NVN_RELEASE_DATE"])


def stderr_lines(err):
    """Standard-error lines without the "program [thread id]: " prefix, which is checked."""
    lines = []
    for line in err.splitlines():
        m = re.match(r"^%s \[\d+\]: (.*)$" % re.escape(PROGRAM), line)
        assert m, "unprefixed standard-error line: %r" % line
        lines.append(m.group(1))
    return lines


def item_line(key, value):
    return "%s%s %s" % (key, " " * max(0, 45 - len(key)), value)


@pytest.mark.parametrize("option", ["-h", "--help", "--he"])
def test_help_text(option):
    status, out, err = run_exe([option])
    assert out == version_line() + "\n" + USAGE + "\n" + "".join(line + "\n" for line in HELP_LINES)
    assert (status, err) == (255, "")


@pytest.mark.parametrize("option", ["-V", "--version"])
def test_version(option):
    status, out, err = run_exe([option, "-h"])
    lines = out.split("\n")
    assert lines[0] + "\n" == version_line()
    assert re.match(r"^Compilation time: [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d$", lines[1]), lines[1]
    assert lines[2:] == [""]
    assert re.match(r"^\d+\.\d+\.\d+(rc\d+)?$", build_constants()["NVN_VERSION"])
    assert (status, err) == (255, "")


@pytest.mark.parametrize("args,message", [
    (["--st"], "nvn_option `--st' is ambiguous"),
    (["--help=yes"], "nvn_option `--help' doesn't allow an argument"),
    (["-p", "-c"], "nvn_option requires an argument -- c"),
    (["--config"], "nvn_option `--config%s' requires an argument" % ""),
    (["-q"], "illegal nvn_option -- q"),
    (["-t", "agent.ping", "--bogus=1"], "unrecognized nvn_option `--bogus=1'"),
])
def test_option_error_prints_usage(args, message):
    status, out, err = run_exe(args)
    assert stderr_lines(err) == [message]
    assert (status, out) == (255, USAGE)


def test_help_reads_no_configuration(tmp_path):
    bad = write_config(tmp_path, ["this line is not a setting"])
    # The same file stops an item test, so -h would show it had it been read.
    status, out, err = run_exe(["-c", winpath(bad), "-t", "agent.ping"])
    assert status != 0 and winpath(bad) in err
    status, out, err = run_exe(["-c", winpath(bad), "-t", "agent.ping", "-h"])
    assert out.startswith(version_line() + "\n" + USAGE + "\nOptions:\n")
    assert (status, err) == (255, "")


@pytest.mark.parametrize("args", [
    ["-t", "agent.ping"],
    ["--test=agent.ping", "extra", "arguments"],
    ["-t", "agent.ping", "-p"],
    ["--te#agent.ping"],
])
def test_item_test_prints_one_line(tmp_path, args):
    missing = winpath(tmp_path / "missing.conf")
    status, out, err = run_exe(["-c", missing] + args)
    assert out == item_line("agent.ping", "[u|1]") + "\n"
    assert (status, err) == (0, "")


def dns_test_keys():
    """Keys -p would send to the system's name server, which is not on loopback: the native
    build lists the same item table, and its DNS items ask no server at all."""
    native = ROOT / "build" / "native" / "bin" / "norvane_agentd"
    proc = subprocess.run([str(native), "-c", "/dev/null", "-p"], capture_output=True, timeout=240,
                          stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr
    return re.findall(r"^(net\.(?:tcp\.)?dns\S*\[[^\n]*?\]) +\[", proc.stdout.decode(), re.M)


def test_print_lists_every_item(tmp_path):
    dns_keys = dns_test_keys()
    # The DNS items are aliased away below so that -p sends nothing to a name server.
    assert dns_keys, "cannot tell the DNS items' test keys from the item table"
    config = write_config(tmp_path, ["Hostname=e2e-host", "Alias=nvn.e2e.probe:agent.ping",
                                     "UserParameter=nvn.e2e.echo,echo e2e-value"]
                          + ["Alias=%s:agent.ping" % key for key in dns_keys])
    status, out, err = run_exe(["-c", winpath(config), "-t", "nvn.e2e.probe"])
    assert out == item_line("nvn.e2e.probe", "[u|1]") + "\n", "aliases must apply before -p may run"

    # -t after -p is ignored: every item is printed.
    status, out, err = run_exe(["-c", winpath(config), "-p", "-t", "agent.ping"], timeout=240)
    # Items may log why they cannot be measured here (Wine has few performance counters),
    # and Wine says which volume facts it lacks; anything else on standard error, a crash
    # report say, is a fault.
    log_line = re.compile(r"norvane_agentd\.exe \[\d+\]: (Warning|Error): |wine: Read access denied for device ")
    assert status == 0, err
    assert [line for line in err.splitlines() if not log_line.match(line)] == []
    assert "Something impossible" not in err
    lines = out.rstrip("\n").split("\n")
    assert lines[:3] == [item_line("agent.hostname", "[s|e2e-host]"), item_line("agent.ping", "[u|1]"),
                         item_line("agent.version", "[s|%s]" % build_constants()["NVN_VERSION"])]
    keys = []
    # An item line: the key padded with blanks to column 45 (longer keys unpadded), then
    # " [<type letter>|<value>]" groups. A text or string value may hold line breaks (a
    # file's contents, a discovery document): its lines run on to the next item line.
    item_start = re.compile(r"^(?P<key>\S.*?) +\[(?P<type>[udstm])\|")
    may_continue = False
    for line in lines:
        line = line.rstrip("\r")
        m = item_start.match(line)
        if not m:
            assert may_continue, "not an item line: %r" % line
            continue
        key = m.group("key")
        if len(key) < 45:
            assert line[45:47] == " [", line
        keys.append(key)
        may_continue = m.group("type") in "ts"
    for key in dns_keys:
        assert item_line(key, "[u|1]") in lines
    assert len(keys) == len(set(keys))
    assert not any(k.startswith("__UserPerfCounter") for k in keys)
    # User parameters are registered after the built-in items and run during -p.
    assert lines[-1].startswith(item_line("nvn.e2e.echo", "[")) and "e2e-value" in lines[-1]
    # Spot checks of the built-in order: agent items first, then the common items.
    order = [("agent.version", "system.localtime[utc]"),
             ("system.run[echo test]", "vfs.file.size[c:\\windows\\win.ini]")]
    for earlier, later in order:
        assert keys.index(earlier) < keys.index(later)


def test_exe_resources():
    tool = BIN / "nvn_resinfo.exe"
    status, out, err = run_exe([winpath(EXE), "[42]: ", "agent text"], exe=tool)
    assert status == 0, out + err
    info = dict(line.split("=", 1) for line in out.splitlines())
    c = build_constants()
    numbers = ".".join(c["NVN_VERSION"].split("rc")[0].split(".")[:3]) + ".0"
    assert info["FILEVERSION"] == numbers and info["PRODUCTVERSION"] == numbers
    assert info["FileVersion"] == c["NVN_VERSION"] and info["ProductVersion"] == c["NVN_VERSION"]
    assert info["FileDescription"] == "Norvane Agent Win64 (service)"
    assert info["CompanyName"] == "Norvane" and info["ProductName"] == "Norvane Agent"
    assert info["OriginalFilename"] == PROGRAM
    assert info["Comments"] == "Revision " + c["NVN_REVISION"]
    # Message 1 is what the event viewer shows for every entry the agent logs.
    assert info["message"] == "<[42]: agent text>"
