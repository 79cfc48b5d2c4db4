"""eventlog[] checks of the agent's test build under Wine against the test server: records
come from log files the test writes (Wine's event log keeps none), everything else is
real: the event log key in Wine's registry, the message DLLs built with the tests, their
rendering by the system, the active-check protocol."""
import os
import pathlib
import struct
import subprocess
import uuid

import pytest

from active_server import ActiveServer, check
from conftest import BIN, Agent, agent_log, stop_agents, wine_env, winpath, write_config

MESSAGES = BIN.parent / "tests"
EXE = MESSAGES / "bin" / "norvane_agentd_fakelog.exe"
EVENTLOG_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog"
EVENT_MEMBERS = ["host", "key", "value", "lastlogsize", "timestamp", "source", "severity", "eventid", "clock", "ns"]
FALLBACK = ("The description for Event ID (%d) in Source (%s) cannot be found. The local computer may not"
            " have the necessary registry information or message DLL files to display messages from a"
            " remote computer.")


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def record(number, event_id=1000, event_type=4, source="NvnTest", strings=(), time_generated=1700000000):
    """One event record in the platform's layout, as the event log returns it."""
    body = utf16(source) + utf16("TESTHOST")
    body += b"\0" * (-(56 + len(body)) % 4)
    sid = bytes([1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0])
    sid_offset = 56 + len(body)
    body += sid
    string_offset = 56 + len(body)
    for s in strings:
        body += utf16(s)
    data_offset = 56 + len(body)
    body += b"\0" * (-(56 + len(body)) % 4)
    length = 56 + len(body) + 4
    fixed = struct.pack("<IIIIIIHHHHIIIIII", length, 0x654C664C, number, time_generated, time_generated,
                        event_id, event_type, len(strings), 0, 0, 0, string_offset, len(sid), sid_offset, 0,
                        data_offset)
    return fixed + body + struct.pack("<I", length)


class EventLog:
    """A log of the test build: its records in a file the agent reads at every call, and
    its key (with the message files of its source) in Wine's registry."""

    def __init__(self, directory):
        self.name = "NvnE2E" + uuid.uuid4().hex[:8]
        self.path = pathlib.Path(directory) / (self.name + ".evt")
        self.key = EVENTLOG_KEY + "\\" + self.name
        self.write(1, [])
        reg("add", self.key + r"\NvnTest", "/v", "EventMessageFile", "/t", "REG_EXPAND_SZ", "/d",
            r"%NVN_TEST_MESSAGES%\nvn_missing.dll;%NVN_TEST_MESSAGES%\nvn_test_events.dll", "/f")
        reg("add", self.key + r"\NvnTest", "/v", "ParameterMessageFile", "/t", "REG_EXPAND_SZ", "/d",
            r"%NVN_TEST_MESSAGES%\nvn_test_params.dll", "/f")

    def write(self, oldest, records):
        """Replaces the log at once, so that the agent never reads half a file."""
        part = self.path.with_suffix(".part")
        part.write_bytes(struct.pack("<I", oldest) + b"".join(records))
        os.replace(part, self.path)

    def remove(self):
        reg("delete", self.key, "/f")


def reg(*args):
    subprocess.run(["wine", "reg", *args], env=wine_env(), capture_output=True, timeout=60, check=True,
                   stdin=subprocess.DEVNULL)


@pytest.fixture
def eventlog(tmp_path):
    log = EventLog(tmp_path)
    yield log
    log.remove()


@pytest.fixture
def run_agent(tmp_path):
    """run_agent(server, lines) starts the test build, active checks only, reading its
    event logs from tmp_path; it is stopped when the test ends."""
    agents = []

    def start(server, lines=()):
        config = write_config(tmp_path, ["StartAgents=0", "ServerActive=127.0.0.1:%d" % server.port,
                                         "Hostname=evhost", "BufferSend=1", "DebugLevel=4",
                                         "LogFile=" + winpath(tmp_path / "agent.log")] + list(lines))
        agent = Agent(config, env={"NVN_TEST_EVENTLOG_DIR": winpath(tmp_path),
                                   "NVN_TEST_MESSAGES": winpath(MESSAGES)}, exe=EXE)
        agents.append(agent)
        return agent

    yield start
    stop_agents(agents)


@pytest.fixture
def server():
    s = ActiveServer().start()
    yield s
    s.stop()


def values_of(server, key):
    return [v for v in server.values() if v["key"] == key]


def test_rendered_filtered_and_sent_with_their_positions(eventlog, run_agent, server):
    eventlog.write(1, [
        record(1, 1000, 4, strings=["Spooler", "running"], time_generated=1700000001),
        record(2, 1001, 1, strings=["%%17"]),
        record(3, 0xC0000401, 1, strings=["E:"]),
        record(4, 1002, 2),
        record(5, 4242, 16, source="NvnOther", strings=["a", "b"]),
        record(6, 1000, 8, strings=["Spooler"]),
    ])
    everything = "eventlog[%s]" % eventlog.name
    errors = "eventlog[%s,,error,NvnTest]" % eventlog.name
    server.set_checks([check(everything, 1, key_orig="all.events"), check(errors, 1)])
    run_agent(server)

    sent = server.wait_for(lambda: len(values_of(server, "all.events")) >= 6 and values_of(server, "all.events"),
                           timeout=60)
    server.wait_for(lambda: len(values_of(server, errors)) >= 2)

    assert [(v["value"], v["lastlogsize"], v["severity"], v["eventid"], v["source"]) for v in sent] == [
        ("Service Spooler entered the running state.", 1, 1, 1000, "NvnTest"),
        ("Disk C: failed", 2, 4, 1001, "NvnTest"),
        ("Volume E: is out of space.", 3, 4, 1025, "NvnTest"),
        ("Volume D: is full, %%99 is unknown", 4, 2, 1002, "NvnTest"),
        (FALLBACK % (4242, "NvnOther") + " The following information is part of the event: a; b", 5, 7, 4242,
         "NvnOther"),
        ("Service Spooler entered the %2 state.", 6, 8, 1000, "NvnTest"),
    ]
    assert all(list(v) == EVENT_MEMBERS and v["host"] == "evhost" for v in sent)
    assert sent[0]["timestamp"] == 1700000001
    assert [v["lastlogsize"] for v in values_of(server, errors)] == [2, 3]


def test_log_without_a_registry_key_is_unsupported(run_agent, server, tmp_path):
    missing = "eventlog[NvnNoSuchLog%s]" % uuid.uuid4().hex[:8]
    server.set_checks([check(missing, 1, lastlogsize=9)])
    run_agent(server)

    value = server.wait_for(lambda: values_of(server, missing), timeout=60)[0]
    assert value["value"] == "NVN_NOTSUPPORTED" and value["lastlogsize"] == 9
    # Without a classic log's key the name is read as a channel, and there is none.
    server.wait_for(lambda: "cannot open eventlog '%s': [0x00003A9F]" % missing[9:-1] in agent_log(tmp_path))
    assert 'active check "%s" is not supported' % missing in agent_log(tmp_path)
