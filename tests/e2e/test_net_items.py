"""Network interface and TCP listen items of a running agent under Wine: a port the test
listens on and one it does not, and the loopback interface's counters with bytes the
test sends through it."""
import json
import socket
import threading

from conftest import ask, free_port

NOT_SUPPORTED = b"NVN_NOTSUPPORTED"


def number(agent, key):
    answer = ask(agent.port, key)
    assert answer.isdigit(), (key, answer)
    return int(answer)


def test_tcp_listen_follows_a_listening_socket(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    port = free_port()
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        assert number(agent, "net.tcp.listen[%d]" % port) == 1
        assert number(agent, "net.tcp.listen[%d]" % agent.port) == 1
    assert number(agent, "net.tcp.listen[%d]" % port) == 0
    for key in ["net.tcp.listen[65536]", "net.tcp.listen[port80]", "net.tcp.listen[]",
                "net.tcp.listen[80,81]", "net.tcp.listen[-1]"]:
        assert ask(agent.port, key) == NOT_SUPPORTED, key


def send_through_loopback(amount):
    """Sends amount bytes over a loopback connection and waits until all arrived."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        received = []

        def receive():
            conn, _ = listener.accept()
            with conn:
                total = 0
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    total += len(chunk)
                received.append(total)

        reader = threading.Thread(target=receive)
        reader.start()
        with socket.create_connection(listener.getsockname(), timeout=10) as s:
            s.sendall(b"x" * amount)
        reader.join(30)
        assert received == [amount]


def loopback_description(agent):
    for line in ask(agent.port, "net.if.list").decode("utf-8").splitlines():
        if line[35:51] == "127.0.0.1       ":
            return line[51:]
    raise AssertionError("no loopback interface listed")


def test_loopback_counters_grow_by_what_is_sent(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    amount = 4 << 20
    before = {key: number(agent, key) for key in
              ["net.if.in[127.0.0.1]", "net.if.out[127.0.0.1,bytes]", "net.if.total[127.0.0.1,bytes]",
               "net.if.in[127.0.0.1,packets]"]}
    send_through_loopback(amount)
    after = {key: number(agent, key) for key in before}
    assert after["net.if.in[127.0.0.1]"] - before["net.if.in[127.0.0.1]"] >= amount
    assert after["net.if.out[127.0.0.1,bytes]"] - before["net.if.out[127.0.0.1,bytes]"] >= amount
    assert after["net.if.total[127.0.0.1,bytes]"] - before["net.if.total[127.0.0.1,bytes]"] >= 2 * amount
    assert after["net.if.in[127.0.0.1,packets]"] > before["net.if.in[127.0.0.1,packets]"]

    description = loopback_description(agent)
    assert number(agent, 'net.if.in["%s"]' % description) >= after["net.if.in[127.0.0.1]"]
    for mode in ["errors", "dropped"]:
        number(agent, "net.if.total[127.0.0.1,%s]" % mode)
    for key in ["net.if.in[127.0.0.1,Bytes]", "net.if.out[127.0.0.1,bytes,x]", "net.if.total[no such interface]",
                "net.if.in[127.0.0.2]", "net.if.in[]", 'net.if.in["%s"]' % description.upper()]:
        assert ask(agent.port, key) == NOT_SUPPORTED, key


def test_discovery_lists_every_interface(start_agent):
    agent = start_agent(["Server=127.0.0.1"])
    document = json.loads(ask(agent.port, "net.if.discovery"))
    names = [entry["{#IFNAME}"] for entry in document["data"]]
    assert all(list(entry) == ["{#IFNAME}"] for entry in document["data"])
    assert loopback_description(agent) in names
    assert len(names) == len(ask(agent.port, "net.if.list").decode().splitlines())
