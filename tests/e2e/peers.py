"""Small real servers on loopback for the network checks: a TCP server that runs one
script per connection and records what the client sent, a UDP server that answers each
datagram through a function, and waiting helpers with deadlines."""
import socket
import struct
import threading
import time

import pytest

from conftest import free_port


def wait_for(condition, timeout=10, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def read_until_close(conn, record, limit=1 << 20, hold=15):
    """Appends what the client sends to record until it closes (or hold seconds pass)."""
    conn.settimeout(hold)
    while len(record) < limit:
        chunk = conn.recv(65536)
        if not chunk:
            return
        record.extend(chunk)


class TcpPeer:
    """Accepts connections on its own port; handler(conn, record) speaks for each one."""

    def __init__(self, handler):
        self.handler = handler
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = free_port()
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.listen(16)
        self.received = []
        self.finished = 0
        self.lock = threading.Lock()
        self.threads = []
        self.accepter = threading.Thread(target=self._accept, daemon=True)
        self.accepter.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            record = bytearray()
            with self.lock:
                self.received.append(record)
            t = threading.Thread(target=self._run, args=(conn, record), daemon=True)
            self.threads.append(t)
            t.start()

    def _run(self, conn, record):
        try:
            self.handler(conn, record)
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.finished += 1

    def sent_by_client(self, connections=1, timeout=15):
        """What the client sent on its first connection, once that many have ended."""
        assert wait_for(lambda: self.finished >= connections, timeout), "the client did not close"
        return bytes(self.received[0])

    def close(self):
        self.sock.close()
        for t in self.threads:
            t.join(20)


def greeting(data, then="record"):
    """Sends data, then records until the client closes ("record"), closes at once
    ("close"), or resets the connection ("reset")."""
    def handler(conn, record):
        if data:
            conn.sendall(data)
        if then == "close":
            return
        if then == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        read_until_close(conn, record)
    return handler


def trickle(data, interval=1.0):
    """Sends data one byte at a time, interval seconds apart, until the client goes away."""
    def handler(conn, record):
        for i in range(len(data)):
            conn.sendall(data[i:i + 1])
            time.sleep(interval)
    return handler


class UdpPeer:
    """Answers each datagram with answer(request) (None: no answer); records requests."""

    def __init__(self, answer):
        self.answer = answer
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.port = free_port()
        self.sock.bind(("127.0.0.1", self.port))
        self.requests = []
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        # A closed socket does not wake a waiting recvfrom, so the wait is polled.
        self.sock.settimeout(0.2)
        while not self.stopping:
            try:
                data, address = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.requests.append(data)
            reply = self.answer(data)
            if reply is not None:
                self.sock.sendto(reply, address)

    def close(self):
        self.stopping = True
        self.thread.join(10)
        self.sock.close()


@pytest.fixture
def peers():
    """peers(kind, *args) starts a peer of that class; every one is closed at the end."""
    started = []

    def start(kind, *args):
        peer = kind(*args)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.close()
