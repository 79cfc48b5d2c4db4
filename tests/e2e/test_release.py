"""A release as scripts/release.sh makes it, in a build tree of its own: Authenticode
signatures by a code-signing certificate made for the test (PEM files, or PKCS#12 with its
password in a file) with an RFC 3161 timestamp from a local responder; the signed files in
the package and after an install; the files of dist/ and their sums; the revision in the
exe, what a new one rebuilds, and the revision script on trees of its own; a build without
a certificate and builds whose signing fails."""
import http.server
import os
import pathlib
import re
import secrets
import shutil
import subprocess
import tempfile
import threading
import zlib

import pytest

from conftest import BIN, ROOT, free_port, listening, run_exe, wait_for, winpath
from test_msi import clean_install, install_dir, msiexec  # noqa: F401 (clean_install is a fixture)
from test_shipped_files import debuglink, sections

# The installed package starts its service.
STARTS_SERVICES = True

BUILD = ROOT / "build" / "release-test"
EXE = "norvane_agentd.exe"
DEBUG = "norvane_agentd.debug"
OBJDUMP = "x86_64-w64-mingw32-objdump"
# A first build of the tree compiles the whole product; later ones mostly relink.
BUILD_TIMEOUT = 3600
PASSWORD = "pw-" + secrets.token_hex(12)
UNSIGNED_NOTE = "no certificate given, so the exe, the setup DLL and the installer are unsigned"

TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = %(serial)s
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def run(command, timeout=120, **kwargs):
    proc = subprocess.run([str(part) for part in command], capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, **kwargs)
    return proc.returncode, (proc.stdout + proc.stderr).decode("utf-8", "replace")


def openssl(directory, *args):
    rc, out = run(["openssl", *args], cwd=directory)
    assert rc == 0, out


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A throwaway CA with a code-signing certificate and a timestamping one under it."""
    d = tmp_path_factory.mktemp("pki")
    openssl(d, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Release Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, usage in (("signer", "codeSigning"), ("tsa", "critical,timeStamping")):
        (d / (name + ".ext")).write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                         "extendedKeyUsage=%s\n" % usage)
        openssl(d, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=Release Test %s" % name)
        openssl(d, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    (d / "password").write_text(PASSWORD + "\n")
    openssl(d, "pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", "signer.pfx",
            "-passout", "file:password")
    (d / "wrong-password").write_text("not-" + PASSWORD + "\n")
    openssl(d, "genrsa", "-out", "other.key", "2048")
    (d / "ts.cnf").write_text(TSA_CONFIG % {"serial": d / "tsa.serial"})
    return d


@pytest.fixture(scope="module")
def tsa(pki):
    """An RFC 3161 responder on loopback: openssl ts answers each query; yields its URL."""
    lock = threading.Lock()

    class Responder(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with lock, tempfile.TemporaryDirectory() as work:
                work = pathlib.Path(work)
                (work / "query").write_bytes(query)
                rc, out = run(["openssl", "ts", "-reply", "-config", pki / "ts.cnf", "-queryfile", work / "query",
                               "-signer", pki / "tsa.pem", "-inkey", pki / "tsa.key", "-chain", pki / "ca.pem",
                               "-out", work / "reply"], timeout=30)
                reply = (work / "reply").read_bytes() if rc == 0 else b""
            if not reply:
                self.send_error(500, out[-200:])
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), Responder)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d/" % server.server_port
    server.shutdown()
    server.server_close()
    thread.join(10)


def release(dist, *args):
    """scripts/release.sh into the test's build tree; (status, stdout and stderr)."""
    return run([ROOT / "scripts" / "release.sh", "--build-dir", BUILD, "--dist", dist, *args],
               timeout=BUILD_TIMEOUT, cwd=ROOT)


def git_revision():
    """What the build should call this tree, asked of git another way than the build does."""
    rc, out = run(["git", "describe", "--always", "--dirty", "--abbrev=7", "--exclude=*"], cwd=ROOT)
    assert rc == 0, out
    return out.strip()


class Release:
    def __init__(self, dist, dll, revision):
        self.dist, self.dll, self.revision = dist, dll, revision
        self.exe = dist / EXE
        self.msi = next(dist.glob("norvane-agent-*-x64.msi"))


@pytest.fixture(scope="module")
def signed(pki, tsa, tmp_path_factory):
    """A release signed with the PEM certificate and timestamped, kept apart from the tree."""
    out = tmp_path_factory.mktemp("signed")
    revision = git_revision()
    rc, log = release(out / "dist", "--cert", pki / "signer.pem", "--key", pki / "signer.key", "--timestamp", tsa)
    assert rc == 0, log
    assert UNSIGNED_NOTE not in log
    # The setup DLL ships only inside the package; the build's own file is kept to compare.
    shutil.copy(BUILD / "bin" / "norvane_setup.dll", out)
    return Release(out / "dist", out / "norvane_setup.dll", revision)


def verify(path, pki):
    """osslsigncode's verdict on a file, trusting the test's CA alone."""
    return run(["osslsigncode", "verify", "-CAfile", pki / "ca.pem", "-TSA-CAfile", pki / "ca.pem", "-in", path])


def assert_verifies(path, pki, timestamped=True):
    rc, out = verify(path, pki)
    assert rc == 0 and "Signature verification: ok" in out, out
    assert "Signer #0:\n\t\tSubject: /CN=Release Test signer" in out, out
    if timestamped:
        assert "Timestamp Server Signature verification: ok" in out, out


def section_offset(path, name):
    """The file offset of a section of a PE file."""
    rc, out = run([OBJDUMP, "-h", path])
    assert rc == 0, out
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[1] == name:
            return int(fields[5], 16)
    raise AssertionError("no %s section in %s" % (name, path))


def with_changed_byte(path, offset, tmp_path):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    changed = tmp_path / ("changed-" + path.name)
    changed.write_bytes(data)
    return changed


def package_stream(msi, stream, tmp_path):
    out = tmp_path / stream
    with out.open("wb") as f:
        subprocess.run(["msiinfo", "extract", str(msi), stream], stdout=f, timeout=120, check=True)
    return out.read_bytes()


@pytest.mark.parametrize("which", ["exe", "dll", "msi"])
def test_signature_verifies_and_a_changed_byte_breaks_it(signed, pki, tmp_path, which):
    path = {"exe": signed.exe, "dll": signed.dll, "msi": signed.msi}[which]
    assert_verifies(path, pki)
    if which == "msi":
        # A byte inside the embedded cabinet, which holds the exe.
        offset = path.read_bytes().find(b"MSCF") + 64
        assert offset > 64
    else:
        offset = section_offset(path, ".text") + 0x100
    rc, out = verify(with_changed_byte(path, offset, tmp_path), pki)
    assert rc != 0 and "MISMATCH" in out, out


def test_verification_trusts_only_the_given_ca(signed):
    """The checks above mean something: without the test's CA the same signature fails."""
    rc, out = run(["osslsigncode", "verify", "-CAfile", "/etc/ssl/certs/ca-certificates.crt", "-in", signed.exe])
    assert rc != 0 and "Signature verification: failed" in out, out


def test_package_carries_the_signed_exe_and_dll(signed, tmp_path):
    rc, out = run(["msiextract", "-C", tmp_path / "files", signed.msi])
    assert rc == 0, out
    shipped = list((tmp_path / "files").rglob(EXE))
    assert len(shipped) == 1 and shipped[0].read_bytes() == signed.exe.read_bytes()
    assert package_stream(signed.msi, "Binary.SetupActions", tmp_path) == signed.dll.read_bytes()


def test_signature_covers_the_debug_link(signed, pki, tmp_path):
    assert not [s for s in sections(signed.exe) if s.startswith(".debug")]
    debug = signed.dist / DEBUG
    assert debuglink(signed.exe, tmp_path) == (DEBUG, zlib.crc32(debug.read_bytes()))
    rc, out = verify(with_changed_byte(signed.exe, section_offset(signed.exe, ".gnu_debuglink"), tmp_path), pki)
    assert rc != 0 and "MISMATCH" in out, out
    # A debugger given the signed exe still finds the symbols and lines beside it.
    rc, out = run(["gdb", "-nx", "-batch", "-ex", "info line main", signed.exe])
    assert "main.cpp" in out and "starts at address" in out, out


def test_sums_file_lists_the_shipped_files(signed):
    names = sorted(line.split()[1] for line in (signed.dist / "SHA256SUMS").read_text().splitlines())
    assert names == sorted([signed.msi.name, EXE, DEBUG])
    assert sorted(p.name for p in signed.dist.iterdir()) == sorted(names + ["SHA256SUMS"])
    rc, out = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=signed.dist)
    assert rc == 0, out


def test_revision_in_version_output_and_resource(signed):
    assert signed.revision != "unknown"
    status, out, err = run_exe(["-V"], exe=signed.exe)
    assert "(revision %s)" % signed.revision in out.split("\n")[0], out
    status, out, err = run_exe([winpath(signed.exe), "[1]: ", "x"], exe=BIN / "nvn_resinfo.exe")
    info = dict(line.split("=", 1) for line in out.splitlines())
    assert info["Comments"] == "Revision " + signed.revision, out


def test_installed_exe_still_verifies(signed, pki, tmp_path, clean_install):
    port, log_file = free_port(), tmp_path / "agent.log"
    assert msiexec("/i", winpath(signed.msi), "LISTENPORT=%d" % port, "LOGFILE=" + winpath(log_file),
                   log=tmp_path / "install.log") == 0
    assert wait_for(lambda: listening(port), 30), "the installed service does not listen"
    installed = install_dir() / EXE
    assert installed.read_bytes() == signed.exe.read_bytes()
    assert_verifies(installed, pki)
    start = r"Starting Norvane Agent \[.*\]\. Norvane [\d.]+\S* \(revision %s\)\." % re.escape(signed.revision)
    assert wait_for(lambda: log_file.exists() and re.search(start, log_file.read_text()), 30), \
        log_file.read_text() if log_file.exists() else "no log"


def test_pkcs12_with_its_password_in_a_file(pki, tmp_path):
    rc, log = release(tmp_path / "dist", "--pfx", pki / "signer.pfx", "--password-file", pki / "password")
    assert rc == 0, log
    for name in (EXE, next((tmp_path / "dist").glob("*.msi")).name):
        assert_verifies(tmp_path / "dist" / name, pki, timestamped=False)
    assert_verifies(BUILD / "bin" / "norvane_setup.dll", pki, timestamped=False)
    # Only the file's name went to the build: the password is in no output and no file of
    # the build tree (the command lines of its steps included).
    assert PASSWORD not in log
    rc, out = run(["grep", "-rlF", PASSWORD, BUILD])
    assert rc == 1, out


def test_without_a_certificate_unsigned_and_said_once(tmp_path):
    rc, log = release(tmp_path / "dist")
    assert rc == 0, log
    assert log.count(UNSIGNED_NOTE) == 1, log
    for path in (tmp_path / "dist").iterdir():
        if path.suffix in (".exe", ".msi"):
            rc, out = run(["osslsigncode", "verify", "-in", path])
            assert rc != 0 and "no signature" in out.lower(), out


@pytest.mark.parametrize("args,reason", [
    (["--pfx", "{pki}/signer.pfx", "--password-file", "{pki}/wrong-password"], "Wrong password?"),
    (["--cert", "{pki}/signer.pem", "--key", "{pki}/other.key"], "consistency of a private key"),
    (["--cert", "{pki}/signer.pem", "--key", "{pki}/signer.key", "--timestamp", "http://127.0.0.1:{port}/"],
     "RFC 3161 timestamping failed"),
], ids=["wrong-password", "key-of-another-certificate", "timestamp-server-down"])
def test_signing_failure_fails_the_build_with_the_reason(pki, tmp_path, args, reason):
    args = [a.format(pki=pki, port=free_port()) for a in args]
    for attempt in ("first", "again"):
        # Run again, the build fails again: no unsigned file left behind passes for signed.
        rc, log = release(tmp_path / "dist", *args)
        assert rc != 0 and reason in log and "signing " in log, (attempt, log)
        assert not (tmp_path / "dist").exists()


def test_new_revision_recompiles_only_what_shows_it(signed, pki, tsa):
    rc, log = release(BUILD / "dist-state", "--cert", pki / "signer.pem", "--key", pki / "signer.key",
                      "--timestamp", tsa)
    assert rc == 0, log

    def build():
        rc, out = run(["cmake", "--build", BUILD, "--target", "msi_package", "-j", "6"], timeout=BUILD_TIMEOUT)
        assert rc == 0, out
        return re.findall(r"Building \w+ object (\S+)", out), re.findall(r"^.*Linking .*$", out, re.M)

    assert build() == ([], [])
    # The header as an earlier commit left it: the next build brings it up to date.
    header = BUILD / "generated" / "build_revision.h"
    header.write_text(re.sub(r'"[^"]*"', '"0123abc"', header.read_text()))
    compiled, linked = build()
    assert sorted(pathlib.Path(o).name for o in compiled) == ["norvane_agentd.rc.res", "revision.cpp.obj"]
    assert ("(revision %s)" % git_revision()) in run_exe(["-V"], exe=BUILD / "bin" / EXE)[1]
    assert_verifies(BUILD / "bin" / EXE, pki)


def test_revision_header_follows_the_checkout(tmp_path):
    """The build's revision script on a tree that is no checkout, then on a small one."""
    source, header = tmp_path / "src", tmp_path / "build_revision.h"
    source.mkdir()
    (source / "a.txt").write_text("one\n")

    def revision():
        rc, out = run(["cmake", "-DSOURCE_DIR=%s" % source, "-DOUTPUT=%s" % header, "-P",
                       ROOT / "cmake" / "revision.cmake"])
        assert rc == 0, out
        return re.search(r'#define NVN_BUILD_REVISION "([^"]*)"', header.read_text()).group(1)

    def git(*args):
        rc, out = run(["git", "-c", "user.name=t", "-c", "user.email=t@t", *args], cwd=source)
        assert rc == 0, out
        return out.strip()

    assert revision() == "unknown"
    git("init", "-q")
    git("add", "a.txt")
    git("commit", "-q", "-m", "one")
    head = git("rev-parse", "--short", "HEAD")
    assert revision() == head
    # An old time on the header shows whether a run without a change wrote it again.
    os.utime(header, ns=(10 ** 9, 10 ** 9))
    (source / "new.txt").write_text("untracked files do not count\n")
    assert revision() == head and header.stat().st_mtime_ns == 10 ** 9, "rewritten without a change"
    (source / "a.txt").write_text("two\n")
    assert revision() == head + "-dirty"
    git("commit", "-q", "-a", "-m", "two")
    assert revision() == git("rev-parse", "--short", "HEAD") != head
