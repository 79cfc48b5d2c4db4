#!/usr/bin/env python3
"""A small server for the agent's active checks, for tests and for watching an agent by hand.

It listens on a loopback port, answers every "active checks" request with the check list
(and "regexp" array) it was given, records every message it receives with its exact
bytes, and answers "agent data" uploads with "success". It can be told to behave badly.

Use from a test:

    with ActiveServer(checks=[check("agent.ping", 1)]) as server:
        ... start the agent with ServerActive=127.0.0.1:<server.port> ...
        server.wait_for(lambda: server.values(), timeout=30)
        server.set_mode("refuse")          # or "hang", "garbage", "failed", "close", "normal"
        server.set_checks([...], regexp=[...])
        server.messages("agent data")      # Message records: .payload (exact bytes), .json, .answered

Modes, for every connection or, with request="active checks" / "agent data", for one
kind of request only (refuse always applies to every connection):

    normal   answer the list, or "success" for an upload
    refuse   close the listening socket: connections are refused until another mode
    hang     read the request and never answer (until the mode changes or the server stops)
    garbage  answer bytes that are not JSON
    failed   answer {"response":"failed","info":"..."}
    close    read the request and close without a word
    trickle  answer framed, one byte a second, until the agent gives up (its close is
             kept as the message's .closed time)

By hand: ``tests/e2e/active_server.py --port 10051 --check agent.ping:30`` prints every
message as it arrives; see ``--help``.
"""
import argparse
import json
import select
import socket
import struct
import sys
import threading
import time

HEADER = b"NVND\x01"
MODES = ("normal", "refuse", "hang", "garbage", "failed", "close", "trickle")
GARBAGE = b"this is not JSON {"


def check(key, delay, lastlogsize=0, mtime=0, key_orig=None):
    """One element of the "data" array of a list, as the server sends it."""
    element = {"key": key, "delay": str(delay), "lastlogsize": str(lastlogsize), "mtime": str(mtime)}
    if key_orig is not None:
        element["key_orig"] = key_orig
    return element


def frame(payload):
    return HEADER + struct.pack("<Q", len(payload)) + payload


class Message:
    """One request as received: its exact payload bytes, the framing header it came
    with, its JSON (None if it was not JSON), the time and what the server did."""

    def __init__(self, header, payload, answered):
        self.header = header
        self.payload = payload
        self.time = time.time()
        self.answered = answered
        self.closed = None
        try:
            self.json = json.loads(payload.decode("utf-8"))
        except ValueError:
            self.json = None
        self.request = self.json.get("request") if isinstance(self.json, dict) else None

    def __repr__(self):
        return "Message(%s, %s, %r)" % (self.request, self.answered, self.payload[:200])


class ActiveServer:
    def __init__(self, port=0, host="127.0.0.1", checks=None, regexp=None, ssl_context=None):
        """With ssl_context (an ssl.SSLContext of the server side) every connection is
        TLS; a failed handshake is counted in handshake_failures and closed."""
        self.host = host
        self.ssl_context = ssl_context
        self.handshake_failures = 0
        self.port = port
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._checks = list(checks or [])
        self._regexp = regexp
        self._list_answer = None
        self._modes = {"active checks": "normal", "agent data": "normal"}
        self._refusing = False
        self._messages = []
        self._connections = 0
        self._listener = None
        self._running = False
        self._threads = []
        self.on_message = None

    # ---- control ----

    def start(self):
        self._running = True
        self._open()
        return self

    def stop(self):
        with self._lock:
            self._running = False
            self._changed.notify_all()
        self._close_listener()
        for t in list(self._threads):
            t.join(10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def set_checks(self, checks, regexp=None):
        """The list the next "active checks" answers carry ("regexp" left out when None)."""
        with self._lock:
            self._checks = list(checks)
            self._regexp = regexp
            self._list_answer = None

    def set_list_answer(self, payload):
        """Answer "active checks" with these exact bytes instead of a list (None: the list)."""
        with self._lock:
            self._list_answer = payload

    def set_mode(self, mode, request=None):
        if mode not in MODES:
            raise ValueError(mode)
        with self._lock:
            kinds = [request] if request else list(self._modes)
            for kind in kinds:
                self._modes[kind] = "normal" if mode == "refuse" else mode
            refuse = mode == "refuse"
            was_refusing, self._refusing = self._refusing, refuse
            self._changed.notify_all()
        if refuse and not was_refusing:
            self._close_listener()
        elif was_refusing and not refuse:
            self._open()

    # ---- what came ----

    def messages(self, request=None):
        with self._lock:
            return [m for m in self._messages if request is None or m.request == request]

    def values(self, accepted_only=True):
        """Every value of every upload, oldest first; by default only the uploads that
        were answered "success", which the agent takes as delivered."""
        out = []
        for m in self.messages("agent data"):
            if m.json and (m.answered == "normal" or not accepted_only):
                out.extend(m.json.get("data", []))
        return out

    def connections(self):
        with self._lock:
            return self._connections

    def wait_for(self, condition, timeout=30, interval=0.1):
        """Waits until condition() is true; returns its value, or raises at the deadline."""
        deadline = time.time() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.time() > deadline:
                raise AssertionError("condition not met within %s s; messages: %r" % (timeout, self.messages()))
            time.sleep(interval)

    # ---- serving ----

    def _open(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.host, self.port))
        listener.listen(64)
        self.port = listener.getsockname()[1]
        self._listener = listener
        t = threading.Thread(target=self._accept_loop, args=(listener,), daemon=True)
        self._threads.append(t)
        t.start()

    def _close_listener(self):
        listener, self._listener = self._listener, None
        if listener is not None:
            try:
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            listener.close()

    def _accept_loop(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with self._lock:
                self._connections += 1
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    @staticmethod
    def _read_request(conn):
        """One framed request: (header, payload); a bare request is read to its close."""
        data = b""
        while len(data) < 13:
            chunk = conn.recv(65536)
            if not chunk:
                return b"", data
            data += chunk
            if not data.startswith(HEADER[:len(data)]):
                break
        if not data.startswith(HEADER) or len(data) < 13:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return b"", data
                data += chunk
        (length,) = struct.unpack("<Q", data[5:13])
        while len(data) < 13 + length:
            chunk = conn.recv(min(1 << 20, 13 + length - len(data)))
            if not chunk:
                break
            data += chunk
        return data[:13], data[13:]

    def _answer(self, kind):
        with self._lock:
            if kind == "active checks" and self._list_answer is not None:
                return self._list_answer
            if kind == "active checks":
                answer = {"response": "success", "data": self._checks}
                if self._regexp is not None:
                    answer["regexp"] = self._regexp
            else:
                answer = {"response": "success", "info": "processed"}
        return json.dumps(answer).encode()

    def _serve(self, conn):
        if self.ssl_context is not None:
            conn.settimeout(30)
            try:
                conn = self.ssl_context.wrap_socket(conn, server_side=True)
            except (OSError, ValueError):
                conn.close()
                with self._lock:
                    self.handshake_failures += 1
                return
        with conn:
            conn.settimeout(60)
            try:
                header, payload = self._read_request(conn)
            except OSError:
                return
            probe = Message(header, payload, None)
            kind = probe.request if probe.request in self._modes else "agent data"
            with self._lock:
                mode = self._modes[kind]
            message = Message(header, payload, mode)
            with self._lock:
                self._messages.append(message)
            if self.on_message:
                self.on_message(message)
            try:
                if mode == "normal":
                    conn.sendall(frame(self._answer(kind)))
                elif mode == "garbage":
                    conn.sendall(frame(GARBAGE))
                elif mode == "failed":
                    conn.sendall(frame(b'{"response":"failed","info":"told to fail"}'))
                elif mode == "trickle":
                    self._trickle(conn, kind, message)
                elif mode == "hang":
                    with self._lock:
                        while self._running and self._modes[kind] == "hang":
                            self._changed.wait(0.5)
            except OSError:
                pass


    def _trickle(self, conn, kind, message):
        """The answer framed and padded to a minute's worth of bytes, sent one a second
        while the mode holds; the time the agent closes the connection is kept."""
        answer = self._answer(kind)
        answer += b" " * max(0, 60 - len(answer))
        conn.sendall(HEADER + struct.pack("<Q", len(answer)))
        for byte in answer:
            with self._lock:
                if not self._running or self._modes[kind] != "trickle":
                    return
            try:
                conn.sendall(bytes([byte]))
                readable, _, _ = select.select([conn], [], [], 1.0)
                gone = readable and not conn.recv(1)
            except OSError:
                gone = True
            if gone:
                message.closed = time.time()
                return


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Serve active checks to an agent on a loopback port and print every message it sends.",
        epilog="Example: %(prog)s --port 10051 --check agent.ping:30 --check 'system.uptime:60'; "
               "then run the agent with ServerActive=127.0.0.1:10051.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=10051, help="port to listen on (default 10051)")
    parser.add_argument("--check", action="append", default=[], metavar="KEY:DELAY",
                        help="a check to hand out, with its delay in seconds (repeatable); "
                             "the delay is after the last colon")
    parser.add_argument("--checks", metavar="FILE",
                        help="a JSON file holding the \"data\" array (and optionally {\"data\":..., \"regexp\":...})")
    parser.add_argument("--mode", choices=MODES, default="normal",
                        help="how to answer: " + ", ".join(MODES) + " (default normal)")
    args = parser.parse_args(argv)

    checks, regexp = [], None
    if args.checks:
        with open(args.checks) as f:
            loaded = json.load(f)
        if isinstance(loaded, dict):
            checks, regexp = loaded.get("data", []), loaded.get("regexp")
        else:
            checks = loaded
    for item in args.check:
        key, _, delay = item.rpartition(":")
        if not key or not delay.isdigit():
            parser.error("--check wants KEY:DELAY, got %r" % item)
        checks.append(check(key, int(delay)))

    server = ActiveServer(port=args.port, host=args.host, checks=checks, regexp=regexp)

    def show(message):
        stamp = time.strftime("%H:%M:%S", time.localtime(message.time))
        print("%s %s (%s)" % (stamp, message.request or "unknown request", message.answered))
        print(message.payload.decode("utf-8", "replace"))
        sys.stdout.flush()

    server.on_message = show
    server.start()
    server.set_mode(args.mode)
    print("listening on %s:%d" % (args.host, server.port))
    sys.stdout.flush()
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
