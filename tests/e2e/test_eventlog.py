"""Without a log file the agent reports to the Windows event log. Wine keeps no event
records, but its event log trace shows every report's strings on standard error."""
from conftest import Agent, ask, free_port, write_config

TRACE = {"WINEDEBUG": "warn+eventlog,err+eventlog,trace+eventlog"}


def test_start_and_stop_lines_go_to_the_event_log(tmp_path):
    port = free_port()
    config = write_config(tmp_path, ["Server=127.0.0.1", "ListenIP=127.0.0.1",
                                     "ListenPort=%d" % port, "Hostname=evhost"])
    agent = Agent(config, port, env=TRACE)
    try:
        assert ask(port, "agent.ping") == b"1"
    finally:
        status, out, err = agent.stop()
    agent.check_clean_stop()
    assert "RegisterEventSourceW" in err and "Norvane Agent" in err
    assert "Starting Norvane Agent [evhost]. Norvane" in err
    assert "Got signal. Exiting ..." in err
    assert "Norvane Agent stopped. Norvane" in err
