"""Network service checks under Wine against real servers on loopback: each service's
greeting and the bytes the agent answers with, NTP over UDP with its answer checks,
peers that misbehave, net.tcp.port and the .perf variant."""
import socket
import struct
import time

import pytest

from conftest import agent_log, ask, free_port
from peers import TcpPeer, UdpPeer, greeting, peers, trickle, wait_for  # noqa: F401 (peers: a fixture)

IAC, WILL, WONT, DO, DONT = b"\xff", b"\xfb", b"\xfc", b"\xfd", b"\xfe"
TIMEOUT = 3


@pytest.fixture
def agent(start_agent):
    return start_agent(["Server=127.0.0.1", "DebugLevel=4", "Timeout=%d" % TIMEOUT, "StartAgents=2"])


def value(agent, key):
    return ask(agent.port, key, timeout=TIMEOUT * 5).decode()


def test_services_greet_and_answer(agent, peers):
    cases = [
        # service, greeting, value, what the agent sends back
        ("ssh", b"SSH-2.0-OpenSSH_5.3\r\n", "1", b"SSH-2.0-norvane_agent\n"),
        ("ssh", b"SSH-1.99-other\r\n", "1", b"SSH-1.99-norvane_agent\n"),
        ("ssh", b"220 ready\r\n", "0", b"0\n"),
        ("smtp", b"220 mail\r\n", "1", b"QUIT\r\n"),
        ("smtp", b"554 no\r\n", "0", b""),
        ("ftp", b"220 files\r\n", "1", b"QUIT\n"),
        ("ftp", b"421 busy\r\n", "0", b""),
        ("pop", b"+OK ready\r\n", "1", b"QUIT\n"),
        ("pop", b"-ERR\r\n", "0", b""),
        ("nntp", b"200 news\r\n", "1", b"QUIT\n"),
        ("nntp", b"201 news\r\n", "0", b""),
        ("imap", b"* OK imap ready\r\n", "1", b"a1 LOGOUT\n"),
        ("imap", b"* BYE\r\n", "0", b""),
        ("http", b"", "1", b""),
        ("tcp", b"", "1", b""),
        ("telnet", b"login: ", "1", b""),
        ("telnet", b"Welcome\r\n" + IAC + DO + b"\x01" + b"login:", "1", IAC + WONT + b"\x01"),
        ("telnet", IAC + WILL + b"\x03" + IAC + DO + b"\x03" + b"user name:", "1",
         IAC + DO + b"\x03" + IAC + WILL + b"\x03"),
        ("telnet", b"no prompt here\r\n", "0", b""),
    ]
    for service, hello, expected, answer in cases:
        peer = peers(TcpPeer, greeting(hello))
        assert value(agent, "net.tcp.service[%s,127.0.0.1,%d]" % (service, peer.port)) == expected, (service, hello)
        assert peer.sent_by_client() == answer, (service, hello)


def test_content_mismatch_is_logged(agent, peers, tmp_path):
    peer = peers(TcpPeer, greeting(b"554 no\r\n"))
    assert value(agent, "net.tcp.service[smtp,,%d]" % peer.port) == "0"
    assert wait_for(lambda: "TCP expect content error: expected [220] received [554 no" in agent_log(tmp_path))


def test_misbehaving_peers_give_zero_within_the_time_out(agent, peers, tmp_path):
    big = b"x" * (1 << 20)
    cases = [
        # service, server behaviour, value
        ("smtp", greeting(b"", then="close"), "0"),
        ("ssh", greeting(b"", then="reset"), "0"),
        ("ssh", greeting(b"SSH-2.0", then="reset"), None),  # either, but at once
        ("telnet", greeting(IAC + DO, then="reset"), "0"),
        ("smtp", greeting(b""), "0"),              # accepts and says nothing
        ("ssh", greeting(b""), "0"),
        ("smtp", greeting(b"220 " + big), "1"),   # 1 MB banner
        ("ssh", greeting(big), "0"),
        # One byte a second, more than a time-out for each read would wait for: "S"
        # alone is no greeting, and no login prompt comes within the time-out.
        ("ssh", trickle(b"SSH-2.0-" + b"x" * 20 + b"\r\n"), "0"),
        ("telnet", trickle(b"Welcome to the trickling host\r\nlogin: "), "0"),
        ("telnet", greeting(b""), "0"),
        ("telnet", greeting(b"", then="close"), "0"),
        ("telnet", greeting(IAC * 200000), "0"),
    ]
    for service, behaviour, expected in cases:
        peer = peers(TcpPeer, behaviour)
        started = time.monotonic()
        got = value(agent, "net.tcp.service[%s,,%d]" % (service, peer.port))
        assert got == expected or (expected is None and got in ("0", "1")), service
        # Each check ends at the time-out; waiting on a silent or trickling peer without
        # one would take the twenty seconds and more the request waits for.
        assert time.monotonic() - started < TIMEOUT + 6, service
    # The agent still serves after all of them.
    assert value(agent, "agent.ping") == "1"
    assert "Telnet check error: no login prompt" in agent_log(tmp_path)


def ntp_answer(kind):
    def answer(request):
        packet = bytearray(48)
        packet[0] = (3 << 3) | 4
        packet[1] = 2
        packet[24:32] = request[40:48]
        packet[40:48] = struct.pack(">Q", int((time.time() + 2208988800) * 2 ** 32))
        if kind == "version 4":
            packet[0] = (4 << 3) | 4
        elif kind == "short":
            return bytes(packet[:47])
        elif kind == "wrong originate":
            packet[24:32] = b"\x01" * 8
        elif kind == "silent":
            return None
        return bytes(packet)
    return answer


def test_ntp_request_and_answer_checks(agent, peers, tmp_path):
    cases = [
        ("sound", "1", None),
        ("version 4", "0", "invalid NTP version in the response: 4"),
        ("short", "0", "invalid response size: 47"),
        ("wrong originate", "0", "originate timestamp in the response does not match transmit timestamp"),
        ("silent", "0", "NTP check error: "),
    ]
    for kind, expected, line in cases:
        peer = peers(UdpPeer, ntp_answer(kind))
        for service in ("ntp", "service.ntp"):
            assert value(agent, "net.tcp.service[%s,,%d]" % (service, peer.port)) == expected, kind
        if line:
            assert wait_for(lambda: line in agent_log(tmp_path)), line
        request = peer.requests[0]
        assert len(request) == 48
        assert request[0] == 0x1B and request[1:40] == bytes(39)
        sent = struct.unpack(">Q", request[40:48])[0] / 2 ** 32 - 2208988800
        assert abs(sent - time.time()) < 60


def test_port_and_perf(agent, peers):
    peer = peers(TcpPeer, greeting(b""))
    closed = free_port()
    assert value(agent, "net.tcp.port[,%d]" % peer.port) == "1"
    assert value(agent, "net.tcp.port[127.0.0.1,%d]" % peer.port) == "1"
    assert value(agent, "net.tcp.port[,%d]" % closed) == "0"
    assert value(agent, "net.tcp.port[localhost]") == "NVN_NOTSUPPORTED"
    assert value(agent, "net.tcp.service[tcp]") == "NVN_NOTSUPPORTED"
    assert value(agent, "net.tcp.service[gopher,,%d]" % peer.port) == "NVN_NOTSUPPORTED"
    assert float(value(agent, "net.tcp.service.perf[http,,%d]" % closed)) == 0.0
    assert float(value(agent, "net.tcp.service.perf[http,,%d]" % peer.port)) >= 0.0001
    slow = peers(TcpPeer, trickle(b"220 slow", interval=0.5))
    assert float(value(agent, "net.tcp.service.perf[smtp,,%d]" % slow.port)) == 0.0
    assert float(value(agent, "net.tcp.service.perf[ssh,,%d]" % peers(TcpPeer, greeting(b"SSH-2.0-x\r\n")).port)) > 0
