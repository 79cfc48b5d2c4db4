"""Service items under Wine's service control manager: the agent installed as a service
by the test, seen stopped, started and stopped again by service_state and services."""
from conftest import ask, free_port, run_exe, winpath, write_config
from test_service import listening, wait_for

# Its tests start services: the console start of later agents is set free again after each.
STARTS_SERVICES = True

NOT_SUPPORTED = b"NVN_NOTSUPPORTED"
STOPPED, RUNNING, NO_SUCH = b"6", b"0", b"255"


def names(port, key):
    answer = ask(port, key).decode("utf-8")
    return [] if answer == "0" else answer.split("\n")[:-1]


def test_installed_service_seen_stopped_and_running(start_agent, tmp_path):
    observer = start_agent(["Server=127.0.0.1"])
    port = free_port()
    host = "svc-%d" % port
    name = "Norvane Agent [%s]" % host
    service_dir = tmp_path / "service"
    service_dir.mkdir()
    config = write_config(service_dir, ["Server=127.0.0.1", "ListenIP=127.0.0.1", "ListenPort=%d" % port,
                                        "Hostname=" + host, "LogFile=" + winpath(service_dir / "agent.log")])
    args = ["-c", winpath(config), "-m"]
    key = 'service_state["%s"]' % name
    try:
        assert ask(observer.port, key) == NO_SUCH
        status, out, err = run_exe(args + ["-i"])
        assert status == 0, err

        assert ask(observer.port, key) == STOPPED
        assert name in names(observer.port, "services")
        assert name in names(observer.port, "services[automatic,stopped]")
        assert name not in names(observer.port, "services[manual]")
        assert name not in names(observer.port, "services[,started]")
        assert name not in names(observer.port, 'services[automatic,stopped,"x,%s"]' % name)

        status, out, err = run_exe(args + ["-s"])
        assert status == 0, err
        assert wait_for(lambda: listening(port), 30), "the service does not listen"
        assert wait_for(lambda: ask(observer.port, key) == RUNNING, 30)
        # The running service answers about itself too.
        assert ask(port, key) == RUNNING
        assert name in names(port, "services[automatic,running]")
        assert name in names(observer.port, "services[all,started]")
        assert name not in names(observer.port, "services[,stopped]")
        assert name not in names(observer.port, 'services[,,"%s"]' % name)
        # The exclude list is matched exactly.
        assert name in names(observer.port, 'services[,,"%s"]' % name.upper())

        status, out, err = run_exe(args + ["-x"])
        assert status == 0, err
        assert wait_for(lambda: ask(observer.port, key) == STOPPED, 30)
    finally:
        run_exe(args + ["-x"])
        run_exe(args + ["-d"])
    assert ask(observer.port, key) == NO_SUCH


def test_refused_service_keys(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    assert ask(agent.port, "service_state[%s]" % ("s" * 300)) == NO_SUCH
    assert ask(agent.port, "service_state[no such service]") == NO_SUCH
    for key in ["service_state[]", "service_state[a,b]", "services[Automatic]", "services[,Running]",
                "services[,,a,b]", "services[automatic,stopped,a,b]"]:
        assert ask(agent.port, key) == NOT_SUPPORTED, key
    paused = ask(agent.port, "services[,paused]")
    assert paused == b"0" or paused.endswith(b"\n"), paused
