"""System identity and time items asked of a running agent under Wine: the clock in UTC
and in the time zone the test sets, the version text, the up time and refused keys."""
import re
import time

import pytest

from conftest import agent_log, ask, wait_for

NOT_SUPPORTED = b"NVN_NOTSUPPORTED"


def value(agent, key):
    return ask(agent.port, key).decode("utf-8")


@pytest.mark.parametrize("tz, suffix", [
    ("XYZ-5", "+05:00"),
    ("XYZ+3:30", "-03:30"),
    ("UTC0", "+00:00"),
])
def test_local_time_in_the_zone_the_test_sets(start_agent, tz, suffix):
    agent = start_agent(["Server=127.0.0.1"], env={"TZ": tz})
    before = int(time.time())
    utc = int(value(agent, "system.localtime"))
    local = value(agent, "system.localtime[local]")
    after = int(time.time())

    assert before <= utc <= after
    assert before <= int(value(agent, "system.localtime[utc]")) <= int(time.time())
    match = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d),(\d\d):(\d\d):(\d\d)\.\d{3},([+-]\d\d:\d\d)", local)
    assert match, local
    assert match.group(7) == suffix
    sign = 1 if suffix[0] == "+" else -1
    offset = sign * (int(suffix[1:3]) * 3600 + int(suffix[4:6]) * 60)
    shown = time.strftime("%Y-%m-%d,%H:%M:%S", time.gmtime(utc + offset))
    # The local text was taken a moment after the UTC value.
    later = time.strftime("%Y-%m-%d,%H:%M:%S", time.gmtime(after + offset))
    assert shown <= local[:19] <= later, (local, shown, later)


def test_identity_uptime_and_refused_keys(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    name = value(agent, "system.hostname")
    uname = value(agent, "system.uname")
    assert uname.startswith("Windows %s " % name), uname
    assert re.search(r" \d+\.\d+\.\d+ Microsoft Windows", uname), uname
    assert uname.endswith(" x64"), uname
    assert value(agent, "system.uname") == uname

    first = int(value(agent, "system.uptime"))
    assert first > 0
    deadline = time.time() + 10
    while int(value(agent, "system.uptime")) == first and time.time() < deadline:
        time.sleep(0.2)
    assert int(value(agent, "system.uptime")) > first

    for key in ["system.localtime[a,b,c,d]", "system.localtime[LOCAL]", "system.localtime[gmt]",
                "system.uname[x]", "system.uptime[x]", "system.hostname[host,x]", "system.hostname[NETBIOS]"]:
        assert ask(agent.port, key) == NOT_SUPPORTED, key
    assert re.fullmatch(r"\d{4}-.*", value(agent, "system.localtime[local,x]"))


def test_uptime_fallback_is_reported_once(start_agent, tmp_path):
    agent = start_agent(["Server=127.0.0.1", "StartAgents=3"])
    log_path = tmp_path / "agent.log"
    # Every thread has logged its start before the first request, so that what the log
    # gains later comes from the requests.
    starts = ["agent #0 started [collector]"] + ["agent #%d started [listener]" % n for n in (1, 2, 3)]
    assert wait_for(lambda: all(line in agent_log(tmp_path) for line in starts), 30), agent_log(tmp_path)
    assert int(value(agent, "system.uptime")) > 0
    after_first = log_path.read_text()
    for _ in range(3):
        assert int(value(agent, "system.uptime")) > 0
    # Wine's counter table has no System object, so the tick count answers, said once;
    # later requests do not try the counter again and log nothing.
    text = log_path.read_text()
    assert text.startswith(after_first)
    assert text[len(after_first):] == ""
    agent.stop()
    assert log_path.read_text().count("cannot read the system up time counter") == 1
