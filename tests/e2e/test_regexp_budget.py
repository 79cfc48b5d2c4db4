"""Regular expressions too complex to compile or to search, given to the real agent under
Wine: through -t, through passive requests while the agent keeps answering agent.ping,
and in log[] checks whose other lines keep flowing. Each is given up within the budget
of one pattern: the answer is that nothing matched, the agent's memory stays small, and
the reason is logged once per pattern."""
import subprocess
import threading
import time

from active_server import check
from conftest import EXE, ask, wine_env, winpath

TOO_COMPLEX = "regular expression is too complex"
LONG_LINE = "a" * 2000

# Before the budget each of these took gigabytes or minutes, or crashed the agent.
DANGEROUS = [
    "a" + "+" * 22,
    "(" * 20 + "a" + ")+" * 20,
    "(a{1,200}){1,200}",
    "a" + "?+" * 11,
    "(a*)*\\1x",
    "(|)(\\1\\1)*",
]

# The agent's peak resident memory under Wine is about 20 MB for any of these; a budget
# that did not hold would show hundreds.
PEAK_RSS_MB = 120


def quoted(pattern):
    return '"%s"' % pattern.replace('"', '\\"')


def write_text(path, lines):
    path.write_bytes("".join(line + "\r\n" for line in lines).encode())


def run_test_key(config, key, timeout=30):
    """-t with the key: (stdout, stderr, peak resident MB of the agent's process).

    The peak is the process's own high-water mark, read while it runs: the one wait4
    reports also holds the resident size of the process that forked it (this test run,
    hundreds of MB late in the suite), which the child's memory inherits until its exec."""
    proc = subprocess.Popen(["wine", str(EXE), "-c", winpath(config), "-t", key], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=wine_env())
    outputs = {}

    def drain(name, stream):
        outputs[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(n, s)) for n, s in (("out", proc.stdout),
                                                                       ("err", proc.stderr))]
    for reader in readers:
        reader.start()
    try:
        deadline = time.time() + timeout
        peak = 0
        while proc.poll() is None:
            peak = max(peak, peak_rss_mb(proc.pid, default=peak))
            if time.time() > deadline:
                proc.kill()
                proc.wait()
                raise AssertionError("-t %s did not end in %d s" % (key, timeout))
            time.sleep(0.02)
    finally:
        for reader in readers:
            reader.join(10)
    return (outputs["out"].decode("utf-8", "replace"), outputs["err"].decode("utf-8", "replace"), peak)


def test_test_key_gives_up_dangerous_patterns(tmp_path):
    data = tmp_path / "data.txt"
    write_text(data, [LONG_LINE, "keep this"])
    config = tmp_path / "agent.conf"
    config.write_text("Server=127.0.0.1\n")

    out, err, _ = run_test_key(config, "vfs.file.regexp[%s,keep]" % winpath(data))
    assert "[s|keep this]" in out

    for pattern in DANGEROUS:
        key = "vfs.file.regexp[%s,%s]" % (winpath(data), quoted(pattern))
        out, err, peak = run_test_key(config, key)
        assert "[s|EOF]" in out, (pattern, out, err)
        assert warnings_for(err, pattern) == 1, (pattern, err)
        assert 0 < peak < PEAK_RSS_MB, (pattern, peak)


def warnings_for(log, pattern):
    """The lines that give up the pattern: refused to compile, or a search cut short."""
    return len([line for line in log.splitlines()
                if 'regular expression "%s"' % pattern in line and line.endswith(TOO_COMPLEX)])


def peak_rss_mb(pid, default=None):
    """VmHWM of the process; the default once it has ended (when there is one)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) // 1024
    except FileNotFoundError:
        pass
    if default is None:
        raise AssertionError("no VmHWM for %d" % pid)
    return default


def test_passive_requests_give_up_while_the_agent_answers(start_agent, tmp_path):
    data = tmp_path / "data.txt"
    write_text(data, [LONG_LINE, "keep this"])
    agent = start_agent(["Server=127.0.0.1", "StartAgents=3", "Timeout=10"])
    answers, failures = {}, []

    def dangerous_requests():
        try:
            # Each pattern twice: the second is refused at once and not logged again.
            for pattern in DANGEROUS + DANGEROUS:
                key = "vfs.file.regexp[%s,%s]" % (winpath(data), quoted(pattern))
                answers.setdefault(pattern, []).append(ask(agent.port, key, timeout=20))
            for pattern in DANGEROUS:
                key = "vfs.file.regmatch[%s,%s]" % (winpath(data), quoted(pattern))
                answers[pattern].append(ask(agent.port, key, timeout=20))
        except Exception as e:  # noqa: BLE001 - reported by the test below
            failures.append(e)

    worker = threading.Thread(target=dangerous_requests)
    worker.start()
    pings = 0
    while worker.is_alive():
        assert ask(agent.port, "agent.ping", timeout=5) == b"1"
        pings += 1
        time.sleep(0.05)
    worker.join()

    assert not failures, failures
    assert pings > 0
    for pattern in DANGEROUS:
        assert answers[pattern] == [b"EOF", b"EOF", b"0"], pattern
    assert ask(agent.port, "vfs.file.regexp[%s,^keep]" % winpath(data)) == b"keep this"
    assert peak_rss_mb(agent.proc.pid) < PEAK_RSS_MB

    agent.stop()
    log = (tmp_path / "agent.log").read_text(errors="replace")
    for pattern in DANGEROUS:
        assert warnings_for(log, pattern) == 1, pattern


def values_of(srv, key):
    return [v["value"] for v in srv.values() if v["key"] == key]


def test_log_checks_with_dangerous_patterns_let_other_lines_flow(start_agent, server, tmp_path):
    path = tmp_path / "app.log"
    write_text(path, [LONG_LINE, "keep 1", LONG_LINE + "x"])
    keys = {
        "star": "log[%s,%s]" % (winpath(path), quoted("(a*)*\\1x")),
        "plus": "log[%s,%s]" % (winpath(path), quoted("a" + "+" * 22)),
        "named": "log[%s,@mixed]" % winpath(path),
        "plain": "log[%s,^keep]" % winpath(path),
    }
    # The named filter passes a line that does not match its first expression (too
    # complex, so it matches nothing) and contains "keep".
    regexp = [
        {"name": "mixed", "expression": "(a{1,200}){1,200}", "expression_type": "4", "exp_delimiter": ",",
         "case_sensitive": "1"},
        {"name": "mixed", "expression": "keep", "expression_type": "0", "exp_delimiter": ",",
         "case_sensitive": "1"},
    ]
    srv = server([check(key, 1) for key in keys.values()], regexp=regexp)
    agent = start_agent(["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1",
                         "BufferSend=1", "RefreshActiveChecks=60"])

    expected = ["keep 1"]
    srv.wait_for(lambda: values_of(srv, keys["named"]) == expected and values_of(srv, keys["plain"]) == expected,
                 timeout=60)
    for n in range(2, 6):
        with open(path, "ab") as f:
            f.write(("%s\r\nkeep %d\r\n" % (LONG_LINE, n)).encode())
        expected.append("keep %d" % n)
        srv.wait_for(lambda: values_of(srv, keys["named"]) == expected and
                     values_of(srv, keys["plain"]) == expected, timeout=30)
        assert ask(agent.port, "agent.ping", timeout=5) == b"1"

    assert values_of(srv, keys["named"]) == expected
    assert values_of(srv, keys["plain"]) == expected
    assert values_of(srv, keys["star"]) == []
    assert values_of(srv, keys["plus"]) == []
    assert peak_rss_mb(agent.proc.pid) < PEAK_RSS_MB

    agent.stop()
    log = (tmp_path / "agent.log").read_text(errors="replace")
    for pattern in ("(a*)*\\1x", "a" + "+" * 22, "(a{1,200}){1,200}"):
        assert warnings_for(log, pattern) == 1, pattern
