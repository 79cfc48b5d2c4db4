"""The process and service items leave no handle open: the agent's handle count under
Wine stays where it was across 10,000 proc_info and 10,000 services requests."""
import subprocess
import threading
import time

from conftest import BIN, ask, wine_env

REQUESTS = 10000
CLIENTS = 8
# Wine's own worker threads come and go with the load, each with a few handles, so the
# settled count may move by some tens; a handle left behind per request would add thousands.
HANDLE_MARGIN = 64


def agent_handles():
    """The handle count of the one running agent."""
    out = subprocess.run(["wine", str(BIN / "handle_count.exe"), "norvane_agentd.exe"], capture_output=True,
                         timeout=60, env=wine_env(), stdin=subprocess.DEVNULL).stdout.decode().split()
    assert len(out) == 2, "expected one agent, found %r" % out
    return int(out[1])


def settled_handles(seconds=30):
    """The count once two readings a moment apart agree (listeners finish their last
    connection asynchronously)."""
    deadline = time.time() + seconds
    last = agent_handles()
    while time.time() < deadline:
        time.sleep(0.5)
        now = agent_handles()
        if now == last:
            return now
        last = now
    raise AssertionError("the handle count does not settle")


def run_requests(port, keys, count):
    errors = []

    def client(n):
        for i in range(n):
            key = keys[i % len(keys)]
            try:
                answer = ask(port, key, timeout=30)
            except OSError as e:
                errors.append("%s: %s" % (key, e))
                return
            if answer == b"NVN_NOTSUPPORTED" and "nosuch" not in key and "x" * 300 not in key:
                errors.append("%s: not supported" % key)
                return

    threads = [threading.Thread(target=client, args=(count // CLIENTS,)) for _ in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    assert errors == []


def test_no_handle_left_open(start_agent):
    agent = start_agent(["Server=127.0.0.1", "StartAgents=%d" % CLIENTS])
    keys = ["proc_info[services.exe]", "services", "proc_info[services.exe,io_read_b,sum]",
            "services[automatic,stopped]", "proc_info[nosuch.exe,wkset,max]", "service_state[%s]" % ("x" * 300),
            "proc_info[winedevice.exe,gdiobj]", "services[,running,PlugPlay]"]
    # The first requests open what the system libraries keep for the process's life.
    run_requests(agent.port, keys, 200)
    before = settled_handles()

    run_requests(agent.port, [k for k in keys if k.startswith("proc_info")], REQUESTS)
    run_requests(agent.port, [k for k in keys if k.startswith("serv")], REQUESTS)

    assert settled_handles() - before <= HANDLE_MARGIN, before
