"""eventlog[] checks of channels of the newer event log, in the agent's test build under
Wine against the test server: the channel's events come from files the test writes
(Wine's wevtapi has no query functions), the choice of a channel over a classic log is
made by Wine's registry, the rest is the agent's and the protocol's. Where a channel and
a classic log must behave alike, one scenario runs over both."""
import json
import os
import pathlib
import uuid

import pytest

from active_server import check
from conftest import agent_log
from test_active_eventlog import FALLBACK, EventLog, eventlog, record, run_agent, server, values_of  # noqa: F401

PROVIDER = "Nvn-Test-Provider"


def event_xml(record_id, event_id=4104, level=4, keywords=0, provider=PROVIDER, data=(),
              time="2023-11-14T22:13:20.5Z"):
    """One event as the system renders it."""
    items = "".join("<Data Name='p%d'>%s</Data>" % (i + 1, d) for i, d in enumerate(data))
    return ("<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
            "<Provider Name='%s'/><EventID>%d</EventID><Level>%d</Level><Keywords>0x%x</Keywords>"
            "<TimeCreated SystemTime='%s'/><EventRecordID>%d</EventRecordID><Channel>T</Channel>"
            "</System><EventData>%s</EventData></Event>" % (provider, event_id, level, keywords, time,
                                                            record_id, items))


class Channel:
    """A channel of the test build: its events in a file the agent reads at every query."""

    def __init__(self, directory):
        self.name = "Nvn-E2E-%s/Operational" % uuid.uuid4().hex[:8]
        self.path = pathlib.Path(directory) / (self.name.replace("/", "_") + ".channel.json")

    def write(self, oldest, events, denied=False):
        """events: (xml, message) pairs, their record IDs running on from oldest."""
        part = self.path.with_suffix(".part")
        part.write_text(json.dumps({"oldest": oldest, "denied": 1 if denied else 0, "providers": [PROVIDER],
                                    "events": [{"xml": x, "message": m} for x, m in events]}))
        os.replace(part, self.path)


def test_channel_events_rendered_filtered_and_sent(run_agent, server, tmp_path):
    channel = Channel(tmp_path)
    channel.write(1, [
        (event_xml(1, 4104, 5, data=["1", "Get-Date"]), "Creating Scriptblock text (1 of 1): Get-Date"),
        (event_xml(2, 4105, 2), "Started invocation"),
        (event_xml(3, 4625, 0, 0x8010000000000000, data=["S-1-5-18", "admin &amp; co"]), ""),
        (event_xml(4, 1102, 3, provider="Nvn-Gone", data=["x"]), "never formatted"),
    ])
    everything = "eventlog[%s]" % channel.name
    errors = "eventlog[%s,,error|failure audit]" % channel.name
    server.set_checks([check(everything, 1), check(errors, 1)])
    run_agent(server)

    sent = server.wait_for(lambda: len(values_of(server, everything)) >= 4 and values_of(server, everything),
                           timeout=60)
    assert [(v["value"], v["lastlogsize"], v["severity"], v["eventid"], v["source"]) for v in sent] == [
        ("Creating Scriptblock text (1 of 1): Get-Date", 1, 1, 4104, PROVIDER),
        ("Started invocation", 2, 4, 4105, PROVIDER),
        (FALLBACK % (4625, PROVIDER) + " The following information is part of the event: S-1-5-18; admin & co", 3,
         7, 4625, PROVIDER),
        (FALLBACK % (1102, "Nvn-Gone") + " The following information is part of the event: x", 4, 2, 1102,
         "Nvn-Gone"),
    ]
    assert sent[0]["timestamp"] == 1700000000
    assert [v["lastlogsize"] for v in server.wait_for(lambda: len(values_of(server, errors)) >= 2
                                                      and values_of(server, errors))] == [2, 3]
    server.wait_for(lambda: "cannot open the metadata of event provider 'Nvn-Gone'" in agent_log(tmp_path))


class Numbered:
    """A source of either kind, written as events numbered on from the oldest (record
    numbers of a classic log, record IDs of a channel) with the event IDs given."""

    def __init__(self, kind, directory):
        self.kind = kind
        self.log = EventLog(directory) if kind == "classic log" else Channel(directory)
        self.name = self.log.name

    def write(self, oldest, event_ids):
        numbers = range(oldest, oldest + len(event_ids))
        if self.kind == "classic log":
            self.log.write(oldest, [record(n, e) for n, e in zip(numbers, event_ids)])
        else:
            self.log.write(oldest, [(event_xml(n, e), "event %d" % n) for n, e in zip(numbers, event_ids)])

    def remove(self):
        if self.kind == "classic log":
            self.log.remove()


@pytest.fixture(params=["classic log", "channel"])
def source(request, tmp_path):
    numbered = Numbered(request.param, tmp_path)
    yield numbered
    numbered.remove()


def test_positions_across_skip_server_position_and_a_cleared_source(source, run_agent, server, tmp_path):
    source.write(101, [1000] * 5)
    skipping = "eventlog[%s,,,,,,skip]" % source.name
    resumed = "eventlog[%s]" % source.name
    server.set_checks([check(skipping, 1), check(resumed, 1, lastlogsize=103)])
    run_agent(server)

    # The resumed check continues after the server's position; the skipping one waits.
    server.wait_for(lambda: [v["lastlogsize"] for v in values_of(server, resumed)] == [104, 105], timeout=60)
    server.wait_for(lambda: "skipping existing data: lastlogsize:105" in agent_log(tmp_path))
    assert values_of(server, skipping) == []

    source.write(101, [1000] * 6)
    server.wait_for(lambda: [v["lastlogsize"] for v in values_of(server, skipping)] == [106])
    server.wait_for(lambda: [v["lastlogsize"] for v in values_of(server, resumed)] == [104, 105, 106])

    # Cleared: the numbers start again at 1, below the checks' positions.
    source.write(1, [7, 8])
    server.wait_for(lambda: [(v["lastlogsize"], v["eventid"]) for v in values_of(server, skipping)][1:] ==
                    [(1, 7), (2, 8)])
    server.wait_for(lambda: [(v["lastlogsize"], v["eventid"]) for v in values_of(server, resumed)][3:] ==
                    [(1, 7), (2, 8)])


def test_channels_that_cannot_be_read_are_unsupported(run_agent, server, tmp_path):
    denied = Channel(tmp_path)
    denied.write(1, [(event_xml(1), "secret")], denied=True)
    missing = "eventlog[Nvn-NoSuch-%s/Operational]" % uuid.uuid4().hex[:8]
    refused = "eventlog[%s]" % denied.name
    server.set_checks([check(missing, 1, lastlogsize=9), check(refused, 1, lastlogsize=4)])
    run_agent(server)

    for key, position in ((missing, 9), (refused, 4)):
        value = server.wait_for(lambda: values_of(server, key), timeout=60)[0]
        assert value["value"] == "NVN_NOTSUPPORTED" and value["lastlogsize"] == position
    log = server.wait_for(lambda: 'active check "%s" is not supported' % refused in agent_log(tmp_path)
                          and agent_log(tmp_path))
    assert "cannot open eventlog '%s': [0x00003A9F]" % missing[9:-1] in log
    assert "cannot open eventlog '%s': [0x00000005]" % denied.name in log


def test_classic_log_and_channel_side_by_side(eventlog, run_agent, server, tmp_path):  # noqa: F811
    channel = Channel(tmp_path)
    channel.write(1, [(event_xml(1, 4104), "from the channel")])
    eventlog.write(1, [record(1, 1000, 4, strings=["Spooler", "running"])])
    classic = "eventlog[%s]" % eventlog.name
    modern = "eventlog[%s]" % channel.name
    server.set_checks([check(classic, 1), check(modern, 1)])
    run_agent(server)

    assert server.wait_for(lambda: values_of(server, classic), timeout=60)[0]["value"] == \
        "Service Spooler entered the running state."
    assert server.wait_for(lambda: values_of(server, modern))[0]["value"] == "from the channel"
