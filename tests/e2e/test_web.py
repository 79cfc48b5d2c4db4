"""Web page items under Wine against an HTTP server on loopback that records the request
bytes: the exact request, parameters, the answer limits, closed ports and slow peers."""
import socket
import struct
import time

import pytest

from conftest import ask, free_port
from peers import TcpPeer, peers, trickle  # noqa: F401 (peers: a fixture)

TIMEOUT = 3
PAGE = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello web\r\n\r\n"


def http_server(answer, reset=False):
    """Reads the request head, records it, sends answer and closes (or resets)."""
    def handler(conn, record):
        conn.settimeout(10)
        while b"\r\n\r\n" not in record:
            chunk = conn.recv(65536)
            if not chunk:
                return
            record.extend(chunk)
        conn.sendall(answer)
        if reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    return handler


@pytest.fixture
def agent(start_agent):
    return start_agent(["Server=127.0.0.1", "Timeout=%d" % TIMEOUT])


def value(agent, key, timeout=TIMEOUT * 4):
    return ask(agent.port, key, timeout=timeout).decode("utf-8", "replace")


def test_get_sends_the_exact_request(agent, peers):
    answer = PAGE.rstrip(b"\r\n").decode()
    cases = [
        # parameters after the host ("{port}" is the server's), host, request line
        ("127.0.0.1,,{port}", "GET / HTTP/1.1", "127.0.0.1"),
        ("localhost,,{port}", "GET / HTTP/1.1", "localhost"),
        ("localhost,index.html,{port}", "GET /index.html HTTP/1.1", "localhost"),
        ("127.0.0.1,a/b?c=d, {port} ", "GET /a/b?c=d HTTP/1.1", "127.0.0.1"),
        ("127.0.0.1,,{wrapped}", "GET / HTTP/1.1", "127.0.0.1"),  # the port is taken modulo 65536
    ]
    for params, line, host in cases:
        peer = peers(TcpPeer, http_server(PAGE))
        key = "web.page.get[%s]" % params.format(port=peer.port, wrapped=peer.port + 65536)
        assert value(agent, key) == answer, key
        assert peer.sent_by_client() == ("%s\r\nHost: %s\r\nConnection: close\r\n\r\n" % (line, host)).encode()


def test_get_limits_and_failures(agent, peers):
    closed = free_port()
    big = b"HTTP/1.1 200 OK\r\n\r\n" + b"y" * 200000
    big_peer = peers(TcpPeer, http_server(big))
    assert value(agent, "web.page.get[127.0.0.1,,%d]" % big_peer.port) == big[:65535].decode()
    assert value(agent, "web.page.get[127.0.0.1,,%d]" % closed) == "EOF"
    assert float(value(agent, "web.page.perf[127.0.0.1,,%d]" % closed)) == 0.0
    for key in ["web.page.get[127.0.0.1,,http]", "web.page.get[127.0.0.1,,-1]", "web.page.get[]", "web.page.get[,,80]",
                "web.page.get[127.0.0.1,,80,x]", "web.page.perf[127.0.0.1,,8 0]"]:
        assert value(agent, key) == "NVN_NOTSUPPORTED", key
    # A request that does not fit its buffer is not sent cut short.
    unsent = peers(TcpPeer, http_server(PAGE))
    assert value(agent, "web.page.get[127.0.0.1,%s,%d]" % ("p" * 2040, unsent.port)) == "EOF"
    assert unsent.received == []


def test_slow_and_endless_answers_end_at_the_time_out(agent, peers):
    slow = peers(TcpPeer, trickle(PAGE, interval=0.5))
    started = time.monotonic()
    assert value(agent, "web.page.get[127.0.0.1,,%d]" % slow.port) == "EOF"
    assert float(value(agent, "web.page.perf[127.0.0.1,,%d]" % slow.port)) == 0.0
    assert time.monotonic() - started < 2 * TIMEOUT + 3

    def endless(conn, record):
        chunk = b"HTTP/1.1 200 OK\r\n\r\n" + b"z" * 65536
        while True:
            conn.sendall(chunk)
    flood = peers(TcpPeer, endless)
    started = time.monotonic()
    assert value(agent, "web.page.get[127.0.0.1,,%d]" % flood.port) == "EOF"
    assert time.monotonic() - started < TIMEOUT + 3
    # A reset in the middle of the answer ends the fetch at once. (Wine's recv reads a reset
    # as an orderly close, so the part before it comes back as the page.)
    reset = peers(TcpPeer, http_server(PAGE[:20], reset=True))
    started = time.monotonic()
    assert value(agent, "web.page.get[127.0.0.1,,%d]" % reset.port) in ("EOF", PAGE[:20].decode())
    assert time.monotonic() - started < TIMEOUT
    assert value(agent, "agent.ping") == "1"


def test_perf_measures_a_page(agent, peers):
    peer = peers(TcpPeer, http_server(PAGE))
    assert float(value(agent, "web.page.perf[127.0.0.1,,%d]" % peer.port)) > 0.0


def test_regexp(agent, peers):
    page = PAGE + b"build 1234 of 2024\r\n"
    cases = [
        ('"HTTP/1\\.[01] [0-9]+",8', "HTTP/1.1"),
        ('"HTTP/1\\.[01] [0-9]+"', "HTTP/1.1 200"),
        ("x,0", ""),
        ('"build [0-9]+"', "build 1234"),
        ('"build [0-9]+", 5 ', "build"),
        ('"^hello.*$"', "hello web\r"),
        ("nomatch", "EOF"),
        ("Content,abc", "NVN_NOTSUPPORTED"),
        ("", "NVN_NOTSUPPORTED"),
    ]
    for params, expected in cases:
        peer = peers(TcpPeer, http_server(page))
        key = "web.page.regexp[127.0.0.1,,%d,%s]" % (peer.port, params)
        if params == "":
            key = "web.page.regexp[127.0.0.1,,%d]" % peer.port
        assert value(agent, key) == expected, key
    assert value(agent, "web.page.regexp[127.0.0.1,,%d,OK]" % free_port()) == "EOF"
