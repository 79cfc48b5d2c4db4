"""log[] and logrt[] active checks of the real agent under Wine against the test server:
values and their positions, filters and encodings, failures, and a rotating writer under
Wine whose every line must arrive exactly once."""
import collections
import os
import subprocess
import threading
import time

import pytest

from active_server import check
from conftest import BIN, wine_env, winpath

WRITER = BIN / "log_writer.exe"


def agent_lines(srv, extra=()):
    return ["ServerActive=127.0.0.1:%d" % srv.port, "Server=127.0.0.1", "Hostname=h1", "BufferSend=1",
            "RefreshActiveChecks=60"] + list(extra)


def values_of(srv, key):
    return [v for v in srv.values() if v["key"] == key]


def test_log_values_carry_positions_filters_and_encodings(start_agent, server, tmp_path):
    plain = tmp_path / "plain.log"
    plain.write_bytes(b"error one\r\ninfo two\nerror three\n")
    wide = tmp_path / "wide.log"
    wide.write_bytes("\u00e9rror w\r\nok\r\n".encode("utf-16-le"))
    keys = {
        "plain": "log[%s,^error]" % winpath(plain),
        "wide": "log[%s,,UTF-16]" % winpath(wide),
        "rt": "logrt[%s]" % winpath(tmp_path / "plain\\.log"),
    }
    srv = server([check(key, 1) for key in keys.values()])
    start_agent(agent_lines(srv))

    srv.wait_for(lambda: len(values_of(srv, keys["plain"])) == 2 and len(values_of(srv, keys["wide"])) == 2
                 and len(values_of(srv, keys["rt"])) == 3, timeout=60)
    plain_values = values_of(srv, keys["plain"])
    assert [(v["value"], v["lastlogsize"]) for v in plain_values] == [("error one", 11), ("error three", 32)]
    assert all("mtime" not in v for v in plain_values)
    assert [(v["value"], v["lastlogsize"]) for v in values_of(srv, keys["wide"])] == [("\u00e9rror w", 18),
                                                                                     ("ok", 26)]
    rt = values_of(srv, keys["rt"])
    assert [v["value"] for v in rt] == ["error one", "info two", "error three"]
    assert rt[-1]["mtime"] == int(plain.stat().st_mtime)

    with open(plain, "ab") as f:
        f.write(b"error four\n")
    srv.wait_for(lambda: len(values_of(srv, keys["plain"])) == 3, timeout=30)
    assert values_of(srv, keys["plain"])[-1]["lastlogsize"] == 43
    # A later line shows the agent has read the file again since: a line sent twice would
    # have come before it.
    with open(plain, "ab") as f:
        f.write(b"error five\n")
    srv.wait_for(lambda: values_of(srv, keys["plain"])[-1]["value"] == "error five", timeout=30)
    assert [v["value"] for v in values_of(srv, keys["plain"])] == ["error one", "error three", "error four",
                                                                  "error five"], "a line was sent twice"


def append_and_wait(srv, key, path, line):
    with open(path, "a") as f:
        f.write(line + "\n")
    srv.wait_for(lambda: line in [v["value"] for v in values_of(srv, key)], timeout=30)


@pytest.mark.parametrize("params", ["%s,,,0", "%s,,,1001", "%s,,,,later", "%s,,,1,all,x", ""])
def test_bad_parameters_make_the_check_unsupported(start_agent, server, tmp_path, params):
    path = tmp_path / "a.log"
    path.write_text("x\n")
    key = ("log[%s]" % (params % winpath(path))) if params else "log[]"
    # A sound check after it in the list: each line of its file that arrives is a pass the
    # agent has made over both.
    witness = tmp_path / "witness.log"
    witness.write_text("")
    witness_key = "log[%s]" % winpath(witness)
    srv = server([check(key, 1), check(witness_key, 1)])
    start_agent(agent_lines(srv))
    values = srv.wait_for(lambda: values_of(srv, key), timeout=60)
    assert values[0]["value"] == "NVN_NOTSUPPORTED"
    # The first line may be read in the pass that made the check unsupported; the second
    # comes from a later pass, whose values of the first check would be sent before it.
    append_and_wait(srv, witness_key, witness, "first")
    append_and_wait(srv, witness_key, witness, "second")
    assert len(values_of(srv, key)) == 1


def test_missing_file_is_unsupported_at_the_third_failed_pass(start_agent, server, tmp_path):
    key = "log[%s]" % winpath(tmp_path / "missing.log")
    srv = server([check(key, 1)])
    start_agent(agent_lines(srv))
    values = srv.wait_for(lambda: values_of(srv, key), timeout=60)
    assert values[0]["value"] == "NVN_NOTSUPPORTED"
    log = (tmp_path / "agent.log").read_text(errors="replace")
    assert log.count("cannot stat '%s'" % winpath(tmp_path / "missing.log")) == 3


def received_numbers(srv, key):
    return [int(v["value"].split(" ", 1)[0]) for v in values_of(srv, key)]


def count_faults(numbers, total):
    seen = collections.Counter(numbers)
    lost = sum(1 for n in range(1, total + 1) if n not in seen)
    doubled = sum(c - 1 for c in seen.values() if c > 1)
    out_of_order = sum(1 for a, b in zip(numbers, numbers[1:]) if b <= a)
    return lost, doubled, out_of_order


def test_rotating_writers_lose_and_repeat_no_line(start_agent, server, tmp_path):
    """Three writers under Wine rotate by renaming, by copy and truncation and by deletion
    while the agent reads them; the agent restarts once, taking its positions back from
    the server, and the server is away for ten seconds."""
    modes = {
        # mode: (lines per second, seconds, rotate bytes)
        "rename": (2000, 60, 1000000),
        "truncate": (2000, 60, 1000000),
        # Deleting destroys what was not read: this writer deletes a file once the server
        # has its last line (the number the harness keeps in "shipped").
        "recreate": (1000, 60, 300000),
    }
    keys = {}
    for mode in modes:
        (tmp_path / mode).mkdir()
        keys[mode] = "logrt[%s,,,1000]" % winpath(tmp_path / mode / "app\\.log.*")
    srv = server([check(key, 1) for key in keys.values()])
    config = agent_lines(srv, ["BufferSize=10000", "MaxLinesPerSecond=1000"])
    agent = start_agent(config)

    stop_shipping = threading.Event()

    def ship():
        while not stop_shipping.wait(0.2):
            numbers = received_numbers(srv, keys["recreate"])
            temporary = tmp_path / "recreate" / "shipped.new"
            temporary.write_text(str(max(numbers, default=0)))
            os.replace(temporary, tmp_path / "recreate" / "shipped")

    shipper = threading.Thread(target=ship, daemon=True)
    shipper.start()
    writers = {mode: subprocess.Popen(["wine", str(WRITER), winpath(tmp_path / mode), mode] +
                                      [str(x) for x in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, env=wine_env())
               for mode, args in modes.items()}
    try:
        srv.wait_for(lambda: all(len(values_of(srv, k)) > 5000 for k in keys.values()), timeout=60)

        # The agent stops and comes back with the positions the server holds.
        agent.stop()
        positions = {}
        for key in keys.values():
            last = values_of(srv, key)[-1]
            positions[key] = (last["lastlogsize"], last.get("mtime", 0))
        srv.set_checks([check(key, 1, lastlogsize=p[0], mtime=p[1]) for key, p in positions.items()])
        agent = start_agent(config, port=agent.port)

        srv.wait_for(lambda: all(len(values_of(srv, k)) > 20000 for k in keys.values()), timeout=90)
        srv.set_mode("refuse")
        time.sleep(10)
        srv.set_mode("normal")

        results = {}
        for mode, proc in writers.items():
            out, err = proc.communicate(timeout=120)
            assert proc.returncode == 0, (mode, err.decode(errors="replace"))
            results[mode] = int(out.decode().split()[-1])

        for mode, total in results.items():
            srv.wait_for(lambda: len(set(received_numbers(srv, keys[mode]))) >= total or
                         received_numbers(srv, keys[mode])[-1:] == [total], timeout=240)
        # One more line in each current file: once it is in, the agent has made a pass over
        # every file after the last line, and anything it read again would have come first.
        for mode, total in results.items():
            with open(tmp_path / mode / "app.log", "a") as f:
                f.write("%d end\n" % (total + 1))
        for mode, total in results.items():
            srv.wait_for(lambda: total + 1 in received_numbers(srv, keys[mode]), timeout=60)
    finally:
        stop_shipping.set()
        shipper.join(5)
        for proc in writers.values():
            if proc.poll() is None:
                proc.kill()
                proc.communicate()

    failures = []
    for mode, total in results.items():
        numbers = [n for n in received_numbers(srv, keys[mode]) if n != total + 1]
        lost, doubled, out_of_order = count_faults(numbers, total)
        print("%s: %d lines written, %d lost, %d duplicated, %d out of order"
              % (mode, total, lost, doubled, out_of_order))
        if lost or doubled or out_of_order:
            failures.append(mode)
    assert not failures
