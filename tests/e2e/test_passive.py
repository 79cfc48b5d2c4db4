"""Passive checks against the agent running in the console under Wine."""
import select
import socket
import struct
import threading
import time

import pytest

from conftest import ask, frame, free_port, read_frame, run_exe, wait_for, winpath, write_config


def test_framed_and_bare_requests(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    cases = [
        (frame("agent.ping"), b"1"),
        (b"agent.ping\n", b"1"),
        (b"agent.ping\r\n", b"1"),
        (frame("agent.version"), None),
        (frame("nosuch.key"), b"NVN_NOTSUPPORTED"),
        (b"agent.ping[]\n", b"NVN_NOTSUPPORTED"),
        (frame("log[C:\\x.log]"), b"NVN_NOTSUPPORTED"),
    ]
    for request, expected in cases:
        with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
            s.sendall(request)
            answer = read_frame(s)
        if expected is None:
            assert answer and answer[:1].isdigit(), answer
        else:
            assert answer == expected, request


def test_key_split_over_two_segments(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(frame("agent.ping")[:9])
        time.sleep(0.3)
        s.sendall(frame("agent.ping")[9:])
        assert read_frame(s) == b"1"


@pytest.mark.parametrize("size", [2046, 2047, 5000])
def test_long_framed_request_is_read_whole(start_agent, size):
    """A key of that many bytes is received whole, not cut: its parameter comes back
    from a command that echoes it."""
    agent = start_agent(["Server=127.0.0.1", "UserParameter=echo.long[*],echo $1"])
    text = "".join(chr(ord("a") + i % 26) for i in range(size - len("echo.long[]")))
    key = "echo.long[%s]" % text
    assert len(key) == size
    assert ask(agent.port, key) == text.encode()


def test_answer_longer_than_receive_buffer(start_agent, tmp_path):
    text = "x" * 3000
    (tmp_path / "long.txt").write_text(text)
    agent = start_agent(["Server=127.0.0.1",
                         "UserParameter=long.text,type \"%s\"" % winpath(tmp_path / "long.txt")])
    assert ask(agent.port, "long.text") == text.encode()


def test_refused_peer_gets_nothing_and_others_are_not_delayed(start_agent):
    agent = start_agent(["Server=127.0.0.2", "StartAgents=1"])
    # Refusals do not pause the only listener: ten refused connections in a row are each
    # closed at once, where a pause of a second after each would take nine seconds more.
    started = time.time()
    for _ in range(10):
        with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
            s.sendall(frame("agent.ping"))
            s.settimeout(10)
            assert s.recv(100) == b""
    assert time.time() - started < 4


def test_names_in_server_are_resolved_at_start_not_per_request(start_agent, tmp_path):
    """A name that does not resolve is reported once at start; requests from a listed
    address and a listed name are answered without the resolver."""
    agent = start_agent(["Server=nosuch-name.invalid,localhost", "StartAgents=2"])
    for _ in range(20):
        assert ask(agent.port, "agent.ping") == b"1"
    log = (tmp_path / "agent.log").read_text(errors="replace")
    assert log.count("cannot resolve allowed server [nosuch-name.invalid]: [") == 1, log
    assert "agent #3 started [server names]" in log, log


def test_hundred_listeners_keep_running(start_agent, tmp_path):
    """More threads than one system wait can watch: the agent still runs and serves."""
    agent = start_agent(["Server=127.0.0.1", "StartAgents=100"])
    log_file = tmp_path / "agent.log"
    assert wait_for(lambda: "agent #100 started [listener]" in log_file.read_text(), 30)
    for _ in range(3):
        assert ask(agent.port, "agent.ping") == b"1"
    assert agent.proc.poll() is None
    status, out, err = agent.stop()
    assert status == 0
    assert "Something impossible" not in err
    log = (tmp_path / "agent.log").read_text()
    assert "agent #100 started [listener]" in log
    assert "Got signal. Exiting ..." in log
    assert "terminated unexpectedly" not in log


def test_idle_client_is_dropped_after_timeout(start_agent):
    agent = start_agent(["Server=127.0.0.1", "Timeout=1"])
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
        started = time.time()
        s.settimeout(10)
        assert s.recv(100) == b""
        assert 0.5 < time.time() - started < 5
    assert ask(agent.port, "agent.ping") == b"1"


def test_dripping_clients_cannot_hold_the_listeners(start_agent):
    """Three clients that send a start and then one byte every half second are dropped at
    Timeout from their connect, though each byte comes well within it; a good client
    waiting behind them is answered."""
    timeout = 2
    agent = start_agent(["Server=127.0.0.1", "Timeout=%d" % timeout, "StartAgents=3"])
    starts = [b"<req>", b"NVND\x01" + struct.pack("<Q", 1000) + b"a", b"<req>agent"]
    stop = threading.Event()
    dropped_after = [None] * len(starts)
    drips = [0] * len(starts)

    def drip(i):
        with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
            connected = time.time()
            s.sendall(starts[i])
            while not stop.is_set():
                readable, _, _ = select.select([s], [], [], 0.5)
                try:
                    if readable and s.recv(100) == b"":
                        break
                    s.sendall(b"x")
                    drips[i] += 1
                except OSError:
                    break
            dropped_after[i] = time.time() - connected

    threads = [threading.Thread(target=drip, args=(i,)) for i in range(len(starts))]
    for t in threads:
        t.start()
    try:
        deadline = time.time() + 10
        while min(drips) < 1 and time.time() < deadline:
            time.sleep(0.05)
        assert min(drips) >= 1, "the dripping clients did not get going"
        started = time.time()
        assert ask(agent.port, "agent.ping", timeout=15) == b"1"
        assert time.time() - started < timeout + 2.5
    finally:
        for t in threads:
            t.join(timeout + 10)
        stop.set()
        for t in threads:
            t.join()
    for after in dropped_after:
        assert after is not None and after < timeout + 2.5, dropped_after


def test_requested_key_and_value_are_logged_on_one_line(tmp_path, start_agent):
    agent = start_agent(["Server=127.0.0.1", "DebugLevel=4",
                         "UserParameter=two.lines,echo a&echo   1234:20260101:000000.000 forged"])
    assert ask(agent.port, "no.such\n  1234:20260101:000000.000 forged\x1b[0m") == b"NVN_NOTSUPPORTED"
    assert ask(agent.port, "two.lines").replace(b"\r", b"") == b"a\n  1234:20260101:000000.000 forged"
    agent.stop()
    lines = (tmp_path / "agent.log").read_text().splitlines()
    assert any(line.endswith("Requested [no.such\\n  1234:20260101:000000.000 forged\\x1b[0m]")
               for line in lines), lines
    assert any(line.endswith("Sending back [a\\r\\n  1234:20260101:000000.000 forged]")
               for line in lines), lines
    assert not any(line.startswith("  1234:") for line in lines)


def test_oversized_frame_header_is_refused(tmp_path, start_agent):
    agent = start_agent(["Server=127.0.0.1", "DebugLevel=3"])
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
        s.sendall(b"NVND\x01" + struct.pack("<Q", 134217729))
        s.settimeout(10)
        assert s.recv(100) == b""
    # Refused on the header alone, not by waiting out Timeout for the body.
    assert ("Message size 134217729 from 127.0.0.1 exceeds the maximum size 134217728 bytes. "
            "Message ignored.") in (tmp_path / "agent.log").read_text()
    assert ask(agent.port, "agent.ping") == b"1"


def test_malformed_requests_do_not_stop_the_agent(start_agent):
    agent = start_agent(["Server=127.0.0.1", "Timeout=1", "StartAgents=4"])
    garbage = [b"", b"N", b"NVN", b"NVND", b"NVND\x01", b"NVND\x01\x05\x00",
               b"NVND\x02" + struct.pack("<Q", 4) + b"ping", b"\x00\xff\xfe" * 50,
               b"NVND\x01" + struct.pack("<Q", 100) + b"short", b"<req>never closed",
               b"[" * 3000 + b"\n", b"agent.ping[\"]\n"]
    for i in range(240):
        payload = garbage[i % len(garbage)]
        try:
            with socket.create_connection(("127.0.0.1", agent.port), timeout=5) as s:
                s.sendall(payload)
                if i % 3 == 0:
                    s.shutdown(socket.SHUT_WR)
                s.settimeout(0.05)
                try:
                    s.recv(64)
                except OSError:
                    pass
        except OSError:
            pass
    deadline = time.time() + 20
    while True:
        try:
            assert ask(agent.port, "agent.ping") == b"1"
            break
        except (OSError, AssertionError):
            if time.time() > deadline:
                raise
            time.sleep(0.5)


def test_ctrl_c_stops_the_console_agent(start_agent, tmp_path):
    agent = start_agent(["Server=127.0.0.1"])
    assert ask(agent.port, "agent.ping") == b"1"
    status, out, err = agent.stop()
    assert status == 0
    log = (tmp_path / "agent.log").read_text()
    assert "Got signal. Exiting ..." in log
    assert "Norvane Agent stopped. Norvane" in log
    assert "Starting Norvane Agent [" in log
    assert "agent #1 started [listener]" in log


def test_port_in_use_ends_the_start(tmp_path):
    port = free_port()
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", port))
        busy.listen(1)
        config = write_config(tmp_path, ["Server=127.0.0.1", "ListenIP=127.0.0.1",
                                         "ListenPort=%d" % port,
                                         "LogFile=" + winpath(tmp_path / "agent.log")])
        status, out, err = run_exe(["-c", winpath(config)], timeout=30)
    assert status == 1
    assert "listener failed: " in (tmp_path / "agent.log").read_text()


def test_second_agent_on_the_same_port_fails(start_agent, tmp_path):
    first = start_agent(["Server=127.0.0.1"])
    second_dir = tmp_path / "second"
    second_dir.mkdir()
    config = write_config(second_dir, ["Server=127.0.0.1", "ListenIP=127.0.0.1",
                                       "ListenPort=%d" % first.port,
                                       "LogFile=" + winpath(second_dir / "agent.log")])
    status, out, err = run_exe(["-c", winpath(config)], timeout=30)
    assert status == 1
    assert "listener failed: " in (second_dir / "agent.log").read_text()
    assert ask(first.port, "agent.ping") == b"1"


def test_restart_right_after_serving_rebinds_the_port(start_agent):
    # The agent closes each connection itself, so its side of them waits out TIME_WAIT.
    first = start_agent(["Server=127.0.0.1"])
    for _ in range(5):
        assert ask(first.port, "agent.ping") == b"1"
    assert first.stop()[0] == 0
    second = start_agent(["Server=127.0.0.1"], port=first.port)
    assert ask(second.port, "agent.ping") == b"1"
