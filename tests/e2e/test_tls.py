"""Encrypted connections of the real agent under Wine: passive requests from openssl
s_client with certificates and with a pre-shared key, the kinds TLSIncoming refuses,
handshake faults, active checks behind TLS (Python's ssl for certificates, stunnel4 for
the pre-shared key) and the starts the TLS settings refuse. The certificates and keys are
made here at run time."""
import os
import pathlib
import re
import socket
import ssl
import struct
import subprocess
import threading
import time

import pytest

from active_server import ActiveServer, check
from conftest import (Agent, agent_log, frame, free_port, listening, log_lines, read_frame, run_exe, stop_agents,
                      stop_process, wait_for, winpath, write_config)
from test_item_handles import HANDLE_MARGIN, settled_handles

PING = frame("agent.ping")
PSK_IDENTITY = "agent-1"
# The agent's PSK file and stunnel's secrets both hold the key in hexadecimal.
PSK_HEX = os.urandom(32).hex()


def run(args, cwd, timeout=60):
    subprocess.run(args, cwd=cwd, check=True, capture_output=True, timeout=timeout)


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """Two CAs, certificates for the agent and its servers (one of the other CA, one
    expired, one with another subject), a revocation list and two pre-shared keys."""
    d = tmp_path_factory.mktemp("pki")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def ca(name, cn):
        run(["openssl", "req", "-x509", *ec, "-keyout", name + ".key", "-out", name + ".crt", "-days", "30",
             "-subj", "/CN=" + cn], d)

    def cert(name, cn, issuer, days="30"):
        run(["openssl", "req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=%s/O=Test" % cn], d)
        run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".crt", "-CAkey", issuer + ".key",
             "-CAcreateserial", "-out", name + ".crt", "-days", days], d)

    ca("ca", "Test CA")
    ca("other", "Other CA")
    cert("agent", "agent", "ca")
    cert("server", "server", "ca")
    cert("stranger", "server", "other")
    cert("expired", "server", "ca", "-1")
    cert("revoked", "server", "ca")
    cert("mismatch", "intruder", "ca")

    # A revocation list of the CA naming the "revoked" certificate.
    (d / "index.txt").write_text("")
    (d / "ca.cnf").write_text("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\ndefault_md=sha256\n"
                              "default_crl_days=30\n")
    run(["openssl", "ca", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.crt", "-revoke", "revoked.crt"], d)
    run(["openssl", "ca", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.crt", "-gencrl", "-out",
         "ca.crl"], d)

    (d / "psk.key").write_text(PSK_HEX + "\n")
    (d / "other.psk").write_text(os.urandom(32).hex() + "\n")
    return d


def tls_lines(pki, **overrides):
    """The settings of both modes with the agent's files; a value of None leaves one out."""
    lines = {"TLSCAFile": winpath(pki / "ca.crt"), "TLSCertFile": winpath(pki / "agent.crt"),
             "TLSKeyFile": winpath(pki / "agent.key"), "TLSPSKIdentity": PSK_IDENTITY,
             "TLSPSKFile": winpath(pki / "psk.key")}
    lines.update(overrides)
    return ["%s=%s" % (k, v) for k, v in lines.items() if v is not None]


def s_client(port, *args, payload=PING, timeout=20):
    """What openssl s_client receives after sending payload (it waits for the close)."""
    proc = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-quiet", *args],
                          input=payload, capture_output=True, timeout=timeout)
    return proc.stdout


def cert_client(pki, name="server", *extra):
    return ["-cert", str(pki / (name + ".crt")), "-key", str(pki / (name + ".key")), "-CAfile",
            str(pki / "ca.crt"), *extra]


def psk_client(pki, *extra, identity=PSK_IDENTITY, key_file="psk.key"):
    return ["-psk_identity", identity, "-psk", (pki / key_file).read_text().strip(), *extra]


def plain(port, payload=PING, timeout=10):
    """Everything a plain client receives until the close."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(payload)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data
                data += chunk
        except ConnectionResetError:
            return data


ANSWER = frame("1")


# ---- passive ----

def test_every_mode_on_one_port(start_agent, pki):
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "TLSIncoming=unencrypted,cert,psk"] + tls_lines(pki))
    cases = {
        "cert TLS 1.3": cert_client(pki, "server", "-tls1_3"),
        "cert TLS 1.2": cert_client(pki, "server", "-tls1_2"),
        "psk TLS 1.3": psk_client(pki, "-tls1_3"),
        "psk TLS 1.2": psk_client(pki, "-tls1_2", "-cipher", "PSK"),
    }
    for name, args in cases.items():
        assert s_client(agent.port, *args) == ANSWER, name
    # Inside TLS a bare key is served as on a plain connection.
    assert s_client(agent.port, *cert_client(pki), payload=b"agent.ping\n") == ANSWER
    assert plain(agent.port) == ANSWER
    assert plain(agent.port, b"agent.ping\n") == ANSWER



def agent_certificate(pki, d, kind):
    """A certificate of the CA for the agent with an EC or an RSA key."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"] if kind == "ec" else ["-newkey", "rsa:2048"]
    run(["openssl", "req", *key, "-nodes", "-keyout", "agent.key", "-out", "agent.csr", "-subj", "/CN=agent/O=Test"],
        d)
    run(["openssl", "x509", "-req", "-in", "agent.csr", "-CA", str(pki / "ca.crt"), "-CAkey", str(pki / "ca.key"),
         "-CAcreateserial", "-out", "agent.crt", "-days", "30"], d)
    return {"TLSCertFile": winpath(d / "agent.crt"), "TLSKeyFile": winpath(d / "agent.key")}


def s_client_suite(port, *args):
    """The suite openssl s_client agreed on and whether the answer came."""
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-ign_eof", *args],
                         input=PING, capture_output=True, timeout=20).stdout
    suite = re.search(rb"Cipher is (\S+)", out)
    return (suite.group(1).decode() if suite else None), ANSWER in out


@pytest.mark.parametrize("key", ["ec", "rsa"])
def test_the_migration_listener_serves_tls12_psk_clients(start_agent, pki, tmp_path, key):
    """With certificates taken too, a TLS 1.2 client that offers suites of a pre-shared key
    gets one of them that no certificate authenticates, whatever else it offers."""
    d = tmp_path / "agent-cert"
    d.mkdir()
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "TLSIncoming=unencrypted,cert,psk"] +
                        tls_lines(pki, **agent_certificate(pki, d, key)))
    for name, args in {"PSK suites": psk_client(pki, "-tls1_2", "-cipher", "PSK"),
                       "default suites": psk_client(pki, "-tls1_2")}.items():
        suite, answered = s_client_suite(agent.port, *args)
        assert re.match(r"(ECDHE-|DHE-)?PSK-", suite or "") and answered, (name, suite, answered)
    for name, args in {"psk TLS 1.3": psk_client(pki, "-tls1_3"), "cert TLS 1.2": cert_client(pki, "server", "-tls1_2"),
                       "cert TLS 1.3": cert_client(pki, "server", "-tls1_3")}.items():
        assert s_client(agent.port, *args) == ANSWER, name
    assert plain(agent.port) == ANSWER
    assert plain(agent.port, b"agent.ping\n") == ANSWER


def test_unencrypted_and_cert_without_psk(start_agent, pki, tmp_path):
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "TLSIncoming=unencrypted,cert"] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
    assert plain(agent.port) == ANSWER
    assert s_client(agent.port, *cert_client(pki)) == ANSWER
    assert s_client(agent.port, *psk_client(pki)) == b""
    assert wait_for(lambda: "TLS handshake with [127.0.0.1] failed (accepting cert)" in agent_log(tmp_path), 10)


@pytest.mark.parametrize("incoming,client,logged", [
    ("cert", "plain", "unencrypted connections are not accepted"),
    ("psk", "plain", "unencrypted connections are not accepted"),
    ("unencrypted", "cert", "TLS connections are not accepted"),
])
def test_a_kind_not_listed_is_closed_unanswered(start_agent, pki, tmp_path, incoming, client, logged):
    extra = tls_lines(pki, **({"TLSPSKIdentity": None, "TLSPSKFile": None} if incoming == "cert" else
                              {"TLSCAFile": None, "TLSCertFile": None, "TLSKeyFile": None}
                              if incoming == "psk" else
                              {k: None for k in ("TLSCAFile", "TLSCertFile", "TLSKeyFile", "TLSPSKIdentity",
                                                 "TLSPSKFile")}))
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "DebugLevel=4", "TLSIncoming=" + incoming] + extra)
    if client == "plain":
        assert plain(agent.port) == b""
    else:
        assert s_client(agent.port, *cert_client(pki)) == b""
    assert wait_for(lambda: "Connection from [127.0.0.1] rejected: " + logged in agent_log(tmp_path), 10)


def test_a_refused_address_is_refused_before_the_handshake(start_agent, pki, tmp_path):
    agent = start_agent(["Server=127.0.0.2", "Hostname=h", "DebugLevel=4", "TLSIncoming=cert"] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
    assert s_client(agent.port, *cert_client(pki)) == b""
    assert wait_for(lambda: "Connection from [127.0.0.1] rejected. Allowed server is" in agent_log(tmp_path), 10)
    assert "TLS handshake" not in agent_log(tmp_path)


def test_handshake_faults_are_logged_once_and_answered_with_nothing(start_agent, pki, tmp_path):
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "TLSIncoming=cert,psk",
                         "TLSCRLFile=" + winpath(pki / "ca.crl"), "TLSPeerSubject=O=Test,CN=server"] +
                        tls_lines(pki))
    faults = [
        ("wrong CA", lambda: s_client(agent.port, *cert_client(pki, "stranger")),
         "unable to get local issuer certificate"),
        ("wrong subject", lambda: s_client(agent.port, *cert_client(pki, "mismatch")),
         'subject "O=Test,CN=intruder" is not "O=Test,CN=server"'),
        ("expired", lambda: s_client(agent.port, *cert_client(pki, "expired")), "expired"),
        ("revoked", lambda: s_client(agent.port, *cert_client(pki, "revoked")), "revoked"),
        ("wrong identity", lambda: s_client(agent.port, *psk_client(pki, identity="agent-2")),
         "the peer showed no certificate"),
        ("wrong key", lambda: s_client(agent.port, *psk_client(pki, key_file="other.psk")),
         "binder does not verify"),
        ("TLS 1.0 only", lambda: s_client(agent.port, *cert_client(pki, "server", "-tls1", "-cipher",
                                                                      "DEFAULT@SECLEVEL=0")), "unsupported protocol"),
        ("garbage after 0x16", lambda: plain(agent.port, b"\x16" + os.urandom(400)), "SSL routines"),
    ]
    for number, (name, attempt, reason) in enumerate(faults, 1):
        assert attempt() == b"", name
        assert wait_for(lambda: len(re.findall(r"TLS handshake with \[127\.0\.0\.1\] failed", agent_log(tmp_path)))
                        == number, 10), name
        last = [line for line in agent_log(tmp_path).splitlines() if "TLS handshake with" in line][-1]
        assert reason in last, (name, last)
    # The listener goes on serving, and the key never appears in the log.
    assert s_client(agent.port, *cert_client(pki)) == ANSWER
    assert s_client(agent.port, *psk_client(pki)) == ANSWER
    assert (pki / "psk.key").read_text().strip() not in agent_log(tmp_path)



def client_certificate(pki, d, subject):
    """A certificate of the CA with a subject given in UTF-8, and the client's options."""
    run(["openssl", "req", "-utf8", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         "client.key", "-out", "client.csr", "-subj", subject], d)
    run(["openssl", "x509", "-req", "-in", "client.csr", "-CA", str(pki / "ca.crt"), "-CAkey", str(pki / "ca.key"),
         "-CAcreateserial", "-out", "client.crt", "-days", "30"], d)
    return ["-cert", str(d / "client.crt"), "-key", str(d / "client.key"), "-CAfile", str(pki / "ca.crt")]


def test_peer_subjects_in_utf8_and_beyond_the_name_buffer(start_agent, pki, tmp_path):
    d = tmp_path / "client"
    d.mkdir()
    utf8 = client_certificate(pki, d, "/CN=Z\u00fcrich/O=\u00c9cole \u65e5\u672c")
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "DebugLevel=4", "TLSIncoming=cert",
                         "TLSPeerSubject=O=\u00c9cole \u65e5\u672c,CN=Z\u00fcrich"] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
    assert s_client(agent.port, *utf8) == ANSWER
    assert 'subject "O=\u00c9cole \u65e5\u672c,CN=Z\u00fcrich"' in agent_log(tmp_path)
    agent.stop()

    # A name that does not fit the agent's buffer is refused, even where what fits of it
    # is the very setting.
    long = client_certificate(pki, d, "/CN=server" + "".join("/OU=unit %02d %s" % (i, "x" * 50) for i in range(20)))
    printed = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253", "-in",
                              str(d / "client.crt")], capture_output=True, check=True, text=True).stdout
    printed = printed.strip()[len("subject="):]
    assert len(printed) > 1100, printed
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "TLSIncoming=cert", "TLSPeerSubject=" + printed[:1023]] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None), port=agent.port)
    assert s_client(agent.port, *long) == b""
    assert wait_for(lambda: "the peer certificate's subject is longer than 1023 bytes" in agent_log(tmp_path), 10)


def s_client_session(port, pki, name, session, save, *extra):
    """openssl s_client with a session file (saved after, or resumed from); returns the
    whole output, where "Reused" or "New" tells what the handshake was."""
    flag = "-sess_out" if save else "-sess_in"
    proc = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-ign_eof", flag, str(session),
                           *cert_client(pki, name, *extra)], input=PING, capture_output=True, timeout=20)
    return proc.stdout


def short_lived_certificate(pki, d, seconds):
    """A certificate of the CA for the server's subject that expires in that many seconds."""
    end = time.strftime("%y%m%d%H%M%SZ", time.gmtime(time.time() + seconds))
    (d / "index.txt").write_text("")
    (d / "ca.cnf").write_text("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\ndefault_md=sha256\nnew_certs_dir=.\n"
                              "serial=serial\npolicy=p\n[p]\ncommonName=supplied\norganizationName=optional\n")
    (d / "serial").write_text("1000\n")
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         "short.key", "-out", "short.csr", "-subj", "/CN=server/O=Test"], d)
    run(["openssl", "ca", "-batch", "-config", "ca.cnf", "-keyfile", str(pki / "ca.key"), "-cert",
         str(pki / "ca.crt"), "-in", "short.csr", "-out", "short.crt", "-enddate", end, "-preserveDN"], d)
    return d / "short"


def test_resumed_sessions_keep_every_check(start_agent, pki, tmp_path):
    lines = ["Server=127.0.0.1", "Hostname=h", "TLSIncoming=cert,psk", "TLSPeerSubject=O=Test,CN=server"]
    agent = start_agent(lines + tls_lines(pki))
    for version in ("-tls1_3", "-tls1_2"):
        session = tmp_path / ("session%s.pem" % version)
        first = s_client_session(agent.port, pki, "server", session, True, version)
        assert b"New," in first and ANSWER in first, version
        again = s_client_session(agent.port, pki, "server", session, False, version)
        assert b"Reused," in again and ANSWER in again, (version, again)

    # A session whose certificate fails the subject check resumes, and is refused again.
    session = tmp_path / "intruder.pem"
    assert ANSWER not in s_client_session(agent.port, pki, "mismatch", session, True)
    refused = s_client_session(agent.port, pki, "mismatch", session, False)
    assert b"Reused," in refused and ANSWER not in refused, refused
    assert wait_for(lambda: agent_log(tmp_path).count('subject "O=Test,CN=intruder" is not') == 2, 10)

    # A certificate that has expired since is not resumed: the full handshake refuses it.
    short = short_lived_certificate(pki, tmp_path, 20)
    session = tmp_path / "short.pem"
    args = ["-cert", str(short) + ".crt", "-key", str(short) + ".key", "-CAfile", str(pki / "ca.crt")]
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % agent.port, "-ign_eof", "-sess_out",
                          str(session), *args], input=PING, capture_output=True, timeout=20).stdout
    assert ANSWER in out
    assert wait_for(lambda: subprocess.run(["openssl", "x509", "-noout", "-checkend", "0", "-in", str(short) + ".crt"],
                                           capture_output=True, timeout=20).returncode != 0, 60), \
        "the certificate does not expire"
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % agent.port, "-ign_eof", "-sess_in",
                          str(session), *args], input=PING, capture_output=True, timeout=20).stdout
    assert b"Reused," not in out and ANSWER not in out, out
    assert wait_for(lambda: "certificate has expired" in agent_log(tmp_path), 10)

    # Tickets are sealed with a key of this run only: another run makes a full handshake.
    agent.stop()
    agent = start_agent(lines + tls_lines(pki), port=agent.port)
    out = s_client_session(agent.port, pki, "server", tmp_path / "session-tls1_3.pem", False)
    assert b"New," in out and ANSWER in out, out


def client_hello():
    """The first flight of a real TLS client, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    obj = ctx.wrap_bio(incoming, outgoing)
    with pytest.raises(ssl.SSLWantReadError):
        obj.do_handshake()
    return outgoing.read()


def test_a_dripped_client_hello_is_cut_at_the_timeout(start_agent, pki):
    timeout = 3
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "Timeout=%d" % timeout, "TLSIncoming=cert"] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
    hello = client_hello()
    start = time.monotonic()
    closed_after = None
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
        # A byte a second: a time-out for each read would take the whole hello, minutes.
        for i in range(min(len(hello), timeout + 20)):
            try:
                s.sendall(hello[i:i + 1])
            except OSError:
                closed_after = time.monotonic() - start
                break
            s.settimeout(1)
            try:
                if s.recv(65536) == b"":
                    closed_after = time.monotonic() - start
                    break
            except socket.timeout:
                pass
            except OSError:
                closed_after = time.monotonic() - start
                break
    assert closed_after is not None, "the dripping client was never cut off"
    assert timeout - 0.5 <= closed_after <= timeout + 6, closed_after



def client_tls(pki):
    """A TLS client of the server's certificate over memory buffers: (engine, in, out)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.load_cert_chain(str(pki / "server.crt"), str(pki / "server.key"))
    ctx.load_verify_locations(str(pki / "ca.crt"))
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    return ctx.wrap_bio(incoming, outgoing), incoming, outgoing


def tls_then_tcp_close(port, pki, data):
    """Sends data inside TLS and then ends the connection with a TCP close alone, without
    the TLS close alert, as anyone on the path could; returns what came back inside TLS
    until the agent closed."""
    obj, incoming, outgoing = client_tls(pki)
    received = b""
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        while True:
            try:
                obj.do_handshake()
                break
            except ssl.SSLWantReadError:
                s.sendall(outgoing.read())
                chunk = s.recv(65536)
                assert chunk, "the agent closed during the handshake"
                incoming.write(chunk)
        obj.write(data)
        s.sendall(outgoing.read())
        s.shutdown(socket.SHUT_WR)
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if chunk:
                incoming.write(chunk)
            try:
                while True:
                    piece = obj.read(65536)
                    if not piece:
                        break
                    received += piece
            except (ssl.SSLWantReadError, ssl.SSLZeroReturnError, ssl.SSLEOFError):
                pass
            if not chunk:
                return received


def test_a_framed_request_cut_by_a_tcp_close_inside_tls_is_not_served(start_agent, pki, tmp_path):
    marks = tmp_path / "marks"
    marks.mkdir()
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "DebugLevel=4", "TLSIncoming=unencrypted,cert",
                         "UserParameter=mark[*],echo ran> %s\\$1.txt" % winpath(marks)] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))

    def half_request(name):
        """The first half of a framed request, whose first half is a key of its own."""
        key = b"mark[%s]" % name
        return b"NVND\x01" + struct.pack("<Q", 2 * len(key)) + key

    # Plain TCP has no other end of stream: the message is served as far as it came.
    with socket.create_connection(("127.0.0.1", agent.port), timeout=15) as s:
        s.sendall(half_request(b"plain"))
        s.shutdown(socket.SHUT_WR)
        assert read_frame(s) == b""
    assert (marks / "plain.txt").exists()

    assert tls_then_tcp_close(agent.port, pki, half_request(b"tls")) == b""
    assert wait_for(lambda: re.search(r"Process listener error: .*127\.0\.0\.1.*without the TLS close alert",
                                      agent_log(tmp_path)), 10), agent_log(tmp_path)[-2000:]
    assert not (marks / "tls.txt").exists()
    assert "Requested [mark[tls]]" not in agent_log(tmp_path)
    # The whole request inside TLS still runs.
    assert s_client(agent.port, *cert_client(pki), payload=frame("mark[whole]")) == frame("")
    assert (marks / "whole.txt").exists()


def linux_pid_of(config):
    """The process of the agent started with this configuration file."""
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                cmdline = (entry / "cmdline").read_bytes().decode(errors="replace")
            except OSError:
                continue
            if "norvane_agentd.exe" in cmdline and winpath(config) in cmdline and "wine" not in cmdline.split("\0")[0]:
                return int(entry.name)
    return None


def private_kib(pid):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("RssAnon:"):
            return int(line.split()[1])
    raise AssertionError("no RssAnon")


def failed_handshakes(port, hello, count, clients=4):
    """count connections that send a real ClientHello, read the server's first flight and
    close: every one a failed handshake on the agent's side."""
    errors = []

    def client(n):
        for _ in range(n):
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(hello)
                    if not s.recv(65536):
                        errors.append("no server hello")
                        return
            except OSError as e:
                errors.append(str(e))
                return

    threads = [threading.Thread(target=client, args=(count // clients,)) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(900)
    assert errors == []


def test_ten_thousand_failed_handshakes_leave_nothing_behind(start_agent, pki, tmp_path):
    agent = start_agent(["Server=127.0.0.1", "Hostname=h", "StartAgents=4", "DebugLevel=0", "TLSIncoming=cert"] +
                        tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
    pid = linux_pid_of(tmp_path / "agent.conf")
    assert pid is not None
    hello = client_hello()
    failed_handshakes(agent.port, hello, 1000)
    handles = settled_handles()
    memory = private_kib(pid)
    failed_handshakes(agent.port, hello, 10000)
    # A handle or a few hundred bytes left behind by each handshake would add 10,000
    # handles or megabytes.
    assert settled_handles() - handles <= HANDLE_MARGIN, handles
    assert private_kib(pid) - memory < 4096, (memory, private_kib(pid))
    assert s_client(agent.port, *cert_client(pki)) == ANSWER


# ---- active ----

def server_context(pki, cert="server", client_ca="ca"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(str(pki / (cert + ".crt")), str(pki / (cert + ".key")))
    ctx.load_verify_locations(str(pki / (client_ca + ".crt")))
    ctx.verify_mode = ssl.CERT_REQUIRED
    return ctx


@pytest.fixture
def active_agent(tmp_path):
    agents = []

    def start(lines):
        config = write_config(tmp_path, ["StartAgents=0", "Hostname=h1", "BufferSend=1", "BufferSize=5",
                                         "LogFile=" + winpath(tmp_path / "agent.log")] + lines)
        agents.append(Agent(config))

    yield start
    stop_agents(agents)


def log_count(tmp_path, text):
    return len(log_lines(tmp_path, text))


def assert_outage_survived(srv, tmp_path, break_server, mend_server):
    """Values arrive; while the server is broken uploads fail (logged once), and after the
    mend every value of the outage arrives once, in order."""
    srv.wait_for(lambda: len(srv.values()) >= 2, timeout=60)
    break_server()
    srv.wait_for(lambda: log_count(tmp_path, "started to fail") >= 1, timeout=30)
    broken_at = time.time()
    time.sleep(3)
    mend_server()
    mended_at = time.time()
    srv.wait_for(lambda: log_count(tmp_path, "is working again") >= 1, timeout=30)
    srv.wait_for(lambda: any(v["clock"] >= mended_at for v in srv.values()), timeout=30)
    stamps = [(v["clock"], v["ns"]) for v in srv.values()]
    assert len(stamps) == len(set(stamps)), "a value arrived twice"
    assert stamps == sorted(stamps)
    # A value a second, and the buffer keeps five: the outage's last seconds all arrived.
    outage = [c for c, _ in stamps if broken_at <= c <= broken_at + 3]
    assert len(outage) >= 2, stamps
    assert log_count(tmp_path, "started to fail") == 1
    assert log_count(tmp_path, "is working again") == 1


def test_active_checks_over_cert(active_agent, pki, tmp_path):
    srv = ActiveServer(checks=[check("agent.ping", 1)], ssl_context=server_context(pki)).start()
    try:
        active_agent(["ServerActive=127.0.0.1:%d" % srv.port, "TLSOutgoing=cert",
                      "TLSPeerIssuer=CN=Test CA", "TLSPeerSubject=O=Test,CN=server"] +
                     tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
        good = srv.ssl_context

        def swap_in_stranger():
            srv.ssl_context = server_context(pki, "stranger")

        def swap_back():
            srv.ssl_context = good

        assert_outage_survived(srv, tmp_path, swap_in_stranger, swap_back)
        failed = [line for line in agent_log(tmp_path).splitlines() if "started to fail" in line][0]
        assert "TLS handshake (cert) with [[127.0.0.1]:%d] failed" % srv.port in failed, failed
    finally:
        srv.stop()


def test_active_subject_mismatch_is_a_failed_exchange(active_agent, pki, tmp_path):
    srv = ActiveServer(checks=[check("agent.ping", 1)], ssl_context=server_context(pki, "mismatch")).start()
    try:
        active_agent(["ServerActive=127.0.0.1:%d" % srv.port, "TLSOutgoing=cert",
                      "TLSPeerSubject=O=Test,CN=server"] + tls_lines(pki, TLSPSKIdentity=None, TLSPSKFile=None))
        assert wait_for(lambda: log_count(tmp_path, "started to fail") == 1, 30)
        assert 'subject "O=Test,CN=intruder" is not' in agent_log(tmp_path)
        # The server's side of a TLS 1.3 handshake may end before the agent checks the
        # subject: it sees the connection close, and never a request.
        assert [m.payload for m in srv.messages()] == [b""] * len(srv.messages())
    finally:
        srv.stop()


@pytest.fixture
def stunnel(tmp_path):
    """stunnel(target_port, secrets) runs stunnel4 as the TLS-PSK end before a port."""
    procs = []

    def start(target, secrets):
        port = free_port()
        (tmp_path / "psk.txt").write_text(secrets + "\n")
        os.chmod(tmp_path / "psk.txt", 0o600)
        (tmp_path / "stunnel.conf").write_text(
            "foreground = yes\npid =\nsyslog = no\ndebug = 4\n[psk]\naccept = 127.0.0.1:%d\nconnect = 127.0.0.1:%d\n"
            "PSKsecrets = %s\nciphers = PSK\n" % (port, target, tmp_path / "psk.txt"))
        procs.append(subprocess.Popen(["stunnel4", str(tmp_path / "stunnel.conf")], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL))
        assert wait_for(lambda: listening(port), 10)
        return port

    yield start
    for proc in procs:
        stop_process(proc)


def test_active_checks_over_psk_through_stunnel(active_agent, stunnel, pki, tmp_path):
    srv = ActiveServer(checks=[check("agent.ping", 1)]).start()
    try:
        port = stunnel(srv.port, "%s:%s" % (PSK_IDENTITY, PSK_HEX))
        active_agent(["ServerActive=127.0.0.1:%d" % port, "TLSOutgoing=psk"] +
                     tls_lines(pki, TLSCAFile=None, TLSCertFile=None, TLSKeyFile=None))
        assert_outage_survived(srv, tmp_path, lambda: srv.set_mode("close", request="agent data"),
                               lambda: srv.set_mode("normal"))
    finally:
        srv.stop()


def test_active_wrong_psk_is_a_failed_exchange(active_agent, stunnel, pki, tmp_path):
    srv = ActiveServer(checks=[check("agent.ping", 1)]).start()
    try:
        port = stunnel(srv.port, "%s:%s" % (PSK_IDENTITY, os.urandom(32).hex()))
        active_agent(["ServerActive=127.0.0.1:%d" % port, "TLSOutgoing=psk"] +
                     tls_lines(pki, TLSCAFile=None, TLSCertFile=None, TLSKeyFile=None))
        assert wait_for(lambda: log_count(tmp_path, "started to fail") == 1, 30)
        assert "TLS handshake (psk)" in agent_log(tmp_path)
        assert srv.messages() == []
    finally:
        srv.stop()


# ---- refused starts ----

def refused_cases():
    def missing(p):
        return winpath(p / "nothing.pem")

    cert_only = {"TLSPSKIdentity": None, "TLSPSKFile": None}
    psk_only = {"TLSCAFile": None, "TLSCertFile": None, "TLSKeyFile": None}
    none = dict(cert_only, **psk_only)
    return [
        ("unknown mode", lambda p: ["TLSIncoming=unencrypted,ssl"] + tls_lines(p, **none),
         'TLSIncoming=unencrypted,ssl: unknown mode "ssl"'),
        ("two outgoing modes", lambda p: ["TLSOutgoing=cert,psk"] + tls_lines(p), "TLSOutgoing=cert,psk: one mode"),
        ("cert without its CA", lambda p: ["TLSIncoming=cert"] + tls_lines(p, TLSCAFile=None, **cert_only),
         "TLSCAFile is not set: TLS mode cert needs it"),
        ("cert without a key", lambda p: ["TLSOutgoing=cert"] + tls_lines(p, TLSKeyFile=None, **cert_only),
         "TLSKeyFile is not set"),
        ("psk without identity", lambda p: ["TLSIncoming=psk"] + tls_lines(p, TLSPSKIdentity=None, **psk_only),
         "TLSPSKIdentity is not set"),
        ("psk without file", lambda p: ["TLSOutgoing=psk"] + tls_lines(p, TLSPSKFile=None, **psk_only),
         "TLSPSKFile is not set"),
        ("cert setting without cert", lambda p: ["TLSIncoming=psk"] + tls_lines(p, **{"TLSCertFile": None,
                                                                                     "TLSKeyFile": None}),
         "TLSCAFile is set but neither TLSOutgoing nor TLSIncoming uses mode cert"),
        ("psk setting without psk", lambda p: tls_lines(p, TLSPSKFile=None, **psk_only),
         "TLSPSKIdentity is set but neither TLSOutgoing nor TLSIncoming uses mode psk"),
        ("issuer without cert", lambda p: ["TLSPeerIssuer=CN=Test CA"], "TLSPeerIssuer is set but"),
        ("unreadable CA", lambda p: ["TLSIncoming=cert"] + tls_lines(p, TLSCAFile=missing(p), **cert_only),
         'TLSCAFile "%s": cannot load'),
        ("unparsable certificate", lambda p: ["TLSIncoming=cert"] + tls_lines(p, TLSCertFile=winpath(p / "psk.key"),
                                                                              **cert_only),
         'TLSCertFile "%s": cannot load the certificate'),
        ("unparsable key", lambda p: ["TLSIncoming=cert"] + tls_lines(p, TLSKeyFile=winpath(p / "ca.crt"),
                                                                      **cert_only),
         'TLSKeyFile "%s": cannot load the private key'),
        ("key of another certificate", lambda p: ["TLSIncoming=cert"] + tls_lines(p, TLSKeyFile=winpath(p / "server.key"),
                                                                                  **cert_only),
         "the key does not match the certificate of TLSCertFile"),
        ("unreadable CRL", lambda p: ["TLSIncoming=cert", "TLSCRLFile=" + winpath(p / "ca.crt")] +
         tls_lines(p, **cert_only), 'TLSCRLFile "%s": cannot load the revocation list'),
        ("unreadable PSK file", lambda p: ["TLSIncoming=psk"] + tls_lines(p, TLSPSKFile=missing(p), **psk_only),
         'TLSPSKFile "%s": cannot open'),
        ("long identity", lambda p: ["TLSIncoming=psk"] + tls_lines(p, TLSPSKIdentity="x" * 129, **psk_only),
         "TLSPSKIdentity: the identity has 129 bytes"),
    ] + [
        ("PSK file " + name, lambda p, text=text: ["TLSIncoming=psk"] +
         tls_lines(p, TLSPSKFile=winpath(_write(p, "bad.psk", text)), **psk_only), reason)
        for name, text, reason in [
            ("empty", "", "the file is empty"),
            ("odd", "a" * 33, "odd number"),
            ("not hex", "g" * 32, "not hexadecimal"),
            ("short", "a" * 30, "30 hexadecimal digits"),
            ("long", "a" * 514, "514 hexadecimal digits"),
        ]
    ]


def _write(directory, name, text):
    path = directory / name
    path.write_text(text)
    return path


@pytest.mark.parametrize("name,lines,message", refused_cases(), ids=[c[0] for c in refused_cases()])
def test_refused_start(pki, tmp_path, name, lines, message):
    port = free_port()
    config_lines = ["Server=127.0.0.1", "Hostname=h", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                    "LogFile=" + winpath(tmp_path / "agent.log")] + lines(pki)
    config = write_config(tmp_path, config_lines)
    status, out, err = run_exe(["-c", winpath(config)], timeout=60)
    assert status != 0
    # The file the message names is the one set; the message itself is the same everywhere.
    files = [line.split("=", 1)[1] for line in config_lines if "File=" in line and line.startswith("TLS")]
    expected = [message % f for f in files] if "%s" in message else [message]
    text = err + agent_log(tmp_path)
    assert any(e in text for e in expected), (expected, err, agent_log(tmp_path))
    assert (pki / "psk.key").read_text().strip() not in text
