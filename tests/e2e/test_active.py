"""Active checks of the real agent under Wine against the test server of active_server.py."""
import json
import time

import pytest

from active_server import check
from conftest import Agent, ask, log_lines, wait_for, winpath, write_config


ORDINARY_MEMBERS = ["host", "key", "value", "clock", "ns"]


def upload_layout(message):
    """The upload rebuilt in the writer's layout from its own JSON, members in the order
    they came: equal to the payload only if the payload has exactly that layout."""
    def member(name, value, level):
        if isinstance(value, str):
            return "\n" + "\t" * level + json.dumps(name) + ":" + json.dumps(value, ensure_ascii=False)
        return "\n" + "\t" * level + json.dumps(name) + ":" + str(value)

    data = message.json
    out = "{" + member("request", data["request"], 1) + ",\n\t\"data\":["
    out += ",".join("\n\t\t{" + ",".join(member(k, v, 3) for k, v in value.items()) + "}"
                    for value in data["data"])
    out += "]," + member("clock", data["clock"], 1) + "," + member("ns", data["ns"], 1) + "}"
    return out.encode()


def test_first_list_values_and_exact_messages(start_agent, server, tmp_path):
    srv = server([check("agent.ping", 1, key_orig="ping.configured"), check("agent.hostname", 30)])
    agent = start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1"])

    values = srv.wait_for(lambda: len([v for v in srv.values() if v["key"] == "ping.configured"]) >= 3 and
                          srv.values())
    request = srv.messages("active checks")[0]
    assert request.header == b"NVND\x01" + len(request.payload).to_bytes(8, "little")
    assert request.payload == (b'{\n\t"request":"active checks",\n\t"host":"h1",\n\t"ip":"127.0.0.1",'
                               b'\n\t"port":%d}' % agent.port)

    for value in values:
        assert list(value) == ORDINARY_MEMBERS, value
        assert value["host"] == "h1"
    assert {v["key"]: v["value"] for v in values} == {"ping.configured": "1", "agent.hostname": "h1"}
    # The check of delay 30 is evaluated once, in the first pass.
    assert [v["key"] for v in values].count("agent.hostname") == 1

    for message in srv.messages("agent data"):
        assert message.payload == upload_layout(message)
        assert message.header == b"NVND\x01" + len(message.payload).to_bytes(8, "little")
    stamps = [(v["clock"], v["ns"]) for v in values]
    assert stamps == sorted(stamps) and len(set(stamps)) == len(stamps)


def start_active_only(tmp_path, lines):
    config = write_config(tmp_path, ["StartAgents=0", "LogFile=" + winpath(tmp_path / "agent.log")] + lines)
    return Agent(config)


@pytest.mark.parametrize("lines,tail", [
    ([], b""),
    (["ListenIP=10.1.2.3,10.1.2.4", "ListenPort=10050"], b',\n\t"ip":"10.1.2.3"'),
    (["ListenPort=10051"], b',\n\t"port":10051'),
])
def test_request_members_follow_listen_settings(server, tmp_path, lines, tail):
    srv = server()
    agent = start_active_only(tmp_path, ["ServerActive=127.0.0.1:%d" % srv.port, "Hostname=h2"] + lines)
    try:
        request = srv.wait_for(lambda: srv.messages("active checks"), timeout=60)[0]
    finally:
        agent.stop()
    agent.check_clean_stop()
    assert request.payload == b'{\n\t"request":"active checks",\n\t"host":"h2"' + tail + b"}"


def test_values_are_kept_through_an_outage_and_arrive_once(start_agent, server, tmp_path):
    srv = server([check("agent.ping", 1)])
    start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1", "BufferSize=5"])
    srv.wait_for(lambda: srv.values())

    # A server that closes without answering has not taken the values: they stay, and
    # the full buffer keeps the newest five.
    srv.set_mode("close", request="agent data")
    failed = lambda: [m for m in srv.messages("agent data") if m.answered == "close"]
    srv.wait_for(lambda: len(failed()) >= 8 and len(failed()[-1].json["data"]) == 5, timeout=60)
    assert max(len(m.json["data"]) for m in failed()) == 5
    last_failed = failed()[-1].json["data"]

    srv.set_mode("normal")
    srv.wait_for(lambda: srv.messages("agent data")[-1].answered == "normal" and
                 len(srv.messages("agent data")) > len(failed()) + 2, timeout=30)

    # Refused connections: one more failure run.
    srv.set_mode("refuse")
    srv.wait_for(lambda: log_lines(tmp_path, "started to fail ([connect] "), timeout=30)
    srv.set_mode("normal")
    srv.wait_for(lambda: len(log_lines(tmp_path, "upload to [127.0.0.1:%d] is working again" % srv.port)) == 2,
                 timeout=30)
    count = len(srv.values())
    srv.wait_for(lambda: len(srv.values()) > count + 2, timeout=30)

    stamps = [(v["clock"], v["ns"]) for v in srv.values()]
    assert len(stamps) == len(set(stamps)), "a value arrived twice"
    assert stamps == sorted(stamps)
    assert (last_failed[-1]["clock"], last_failed[-1]["ns"]) in stamps, "a kept value was lost"
    assert len(log_lines(tmp_path, "upload to [127.0.0.1:%d] started to fail" % srv.port)) == 2
    assert len(log_lines(tmp_path, "started to fail ([recv] connection closed before an answer)")) == 1


def values_of(srv, key):
    return [v for v in srv.values() if v["key"] == key]


def stamp(value):
    return value["clock"] + value["ns"] / 1e9


def test_second_list_reschedules_disables_and_reactivates(start_agent, server, tmp_path):
    srv = server([check("agent.ping", 1), check("agent.hostname", 1, key_orig="dropped"),
                  check("agent.version", 3600), check("nosuch.key", 1)])
    start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1",
                 "RefreshActiveChecks=60"])
    srv.wait_for(lambda: values_of(srv, "agent.version") and values_of(srv, "nosuch.key") and
                 values_of(srv, "dropped"))
    srv.set_checks([check("agent.ping", 1), check("agent.version", 3599), check("nosuch.key", 1)])

    second = srv.wait_for(lambda: srv.messages("active checks")[1:], timeout=90)[0].time
    srv.wait_for(lambda: len(values_of(srv, "agent.version")) == 2 and len(values_of(srv, "nosuch.key")) == 2 and
                 [v for v in values_of(srv, "agent.ping") if stamp(v) > second + 3], timeout=30)

    # The changed delay makes the check due at once, not 3600 seconds after its first run.
    version = values_of(srv, "agent.version")
    assert stamp(version[0]) < second < stamp(version[1]) + 0.5, (second, version)
    # The unsupported key is sent once per list that activates it.
    unsupported = values_of(srv, "nosuch.key")
    assert [v["value"] for v in unsupported] == ["NVN_NOTSUPPORTED"] * 2
    assert stamp(unsupported[0]) < second < stamp(unsupported[1]) + 0.5
    assert len(log_lines(tmp_path, 'active check "nosuch.key" is not supported')) == 2
    # The key the server dropped is not evaluated any more.
    assert all(stamp(v) < second + 0.5 for v in values_of(srv, "dropped"))
    assert len(values_of(srv, "nosuch.key")) == 2


@pytest.mark.parametrize("lines,per_upload,min_gap", [
    (["BufferSize=3", "BufferSend=3600"], lambda n: n == 3, 0),   # sent when full
    (["BufferSize=100", "BufferSend=3"], lambda n: n >= 2, 2.5),  # sent when old enough
])
def test_buffer_is_sent_when_full_or_old(start_agent, server, lines, per_upload, min_gap):
    srv = server([check("agent.ping", 1)])
    start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1"] + lines)
    uploads = srv.wait_for(lambda: srv.messages("agent data")[3:] and srv.messages("agent data"), timeout=60)
    assert all(per_upload(len(m.json["data"])) for m in uploads[1:]), [len(m.json["data"]) for m in uploads]
    gaps = [b.time - a.time for a, b in zip(uploads, uploads[1:])]
    assert min(gaps) >= min_gap, gaps


def test_servers_down_do_not_delay_the_others(start_agent, server, tmp_path):
    hanging, refusing, working = server([check("agent.ping", 1)]), server(), server([check("agent.ping", 1)])
    hanging.set_mode("hang")
    refusing.set_mode("refuse")
    servers = ",".join("127.0.0.1:%d" % s.port for s in (hanging, refusing, working))
    start_agent(["ServerActive=" + servers, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1", "Timeout=30"])

    # Every exchange with the hanging server takes 30 seconds.
    working.wait_for(lambda: len(working.values()) >= 5, timeout=20)
    assert hanging.messages("active checks")
    for number in (4, 5, 6):
        assert log_lines(tmp_path, "agent #%d started [active checks]" % number)
    assert len(log_lines(tmp_path, "update from [127.0.0.1:%d] started to fail" % refusing.port)) == 1
    assert not log_lines(tmp_path, "[127.0.0.1:%d] started to fail" % working.port)


# How each server breaks its answers to the second list request, what the agent logs
# (%d: the server's port), and whether the checks of the first list go on: a failed
# exchange and an answer that cannot be read keep the list; a server that answers
# without success disables every check.
BROKEN_LISTS = [
    ("garbage", "Can't parse list of active checks. ", True),
    ("close", "Can't parse list of active checks. ", True),
    ("failed", "no active checks on server: told to fail", False),
    ("hang", "configuration update from [127.0.0.1:%d] started to fail (NVN_TCP_READ() failed: ", True),
]


def test_bad_list_answers_are_reported_and_survived(start_agent, server, tmp_path):
    """One agent, one server (and active-checks thread) for each way of breaking: each
    serves a working list first and breaks before the agent asks again."""
    timeout = 3
    servers = [server([check("agent.ping", 1, key_orig="ping")]) for _ in BROKEN_LISTS]
    agent = start_agent(["ServerActive=" + ",".join("127.0.0.1:%d" % s.port for s in servers), "Server=127.0.0.1",
                         "Hostname=h1", "BufferSend=1", "RefreshActiveChecks=60", "Timeout=%d" % timeout])
    for srv, (mode, _, _) in zip(servers, BROKEN_LISTS):
        srv.wait_for(lambda: len(srv.values()) >= 2, timeout=60)
        srv.set_mode(mode, request="active checks")
    broken_at = [srv.wait_for(lambda: srv.messages("active checks")[1:], timeout=120)[0].time for srv in servers]

    def going_on():
        return {mode: any(stamp(v) > at + 0.5 for v in srv.values())
                for srv, at, (mode, _, _) in zip(servers, broken_at, BROKEN_LISTS)}

    # Checks that go on are evaluated again within seconds of the broken answer, those of
    # the hanging server after its time-out; a few seconds later still, checks that
    # should have been disabled but ran on would have sent values too.
    expected = {mode: kept for mode, _, kept in BROKEN_LISTS}
    wait_for(lambda: time.time() > max(broken_at) + timeout + 4 and going_on() == expected, 30)
    assert going_on() == expected
    for srv, (mode, line, _) in zip(servers, BROKEN_LISTS):
        srv.wait_for(lambda: log_lines(tmp_path, line % srv.port if "%d" in line else line), timeout=10)
    assert len(log_lines(tmp_path, "Can't parse list of active checks. ")) == 2
    assert ask(agent.port, "agent.ping") == b"1"


@pytest.mark.parametrize("request_kind,line", [
    ("active checks", "configuration update from [127.0.0.1:%d] started to fail (NVN_TCP_READ() failed: "),
    ("agent data", "data upload to [127.0.0.1:%d] started to fail ([recv] NVN_TCP_READ() failed: "),
])
def test_trickled_answer_fails_at_the_timeout(start_agent, server, tmp_path, request_kind, line):
    srv = server([check("agent.ping", 1)])
    srv.set_mode("trickle", request=request_kind)
    start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1",
                 "Timeout=3"])
    trickled = srv.wait_for(lambda: [m for m in srv.messages(request_kind) if m.closed], timeout=30)[0]
    # The whole exchange, connect and request included, ends within Timeout; a time-out
    # for each read would let the answer trickle on for its whole minute.
    assert trickled.closed - trickled.time < 3 + 6
    srv.wait_for(lambda: log_lines(tmp_path, line % srv.port), timeout=10)
    if request_kind == "agent data":
        srv.set_mode("normal")
        srv.wait_for(lambda: log_lines(tmp_path, "upload to [127.0.0.1:%d] is working again" % srv.port), timeout=30)
        srv.wait_for(lambda: srv.values(), timeout=30)


def test_ten_thousand_checks(start_agent, server):
    srv = server([check("agent.ping", 3600, key_orig="c%d" % i) for i in range(10000)])
    start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSize=1000"])
    srv.wait_for(lambda: len(srv.values()) >= 10000, timeout=120)
    assert sorted(v["key"] for v in srv.values()) == sorted("c%d" % i for i in range(10000))
