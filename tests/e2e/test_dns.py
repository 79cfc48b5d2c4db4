"""DNS items under Wine against a real DNS server on loopback: every record type the DNS
API passes through, the line layout, the type parameter, the server the query goes to,
and answers no sound server sends."""
import struct

import pytest

from conftest import ask
from dns_zone import DnsPeer, RawDnsPeer, answer_with, free_loopback_address
from peers import peers  # noqa: F401 (a fixture)

NOT_SUPPORTED = "NVN_NOTSUPPORTED"


@pytest.fixture
def agent(start_agent):
    return start_agent(["Server=127.0.0.1", "Timeout=5"])


@pytest.fixture
def dns(peers):
    return peers(DnsPeer)


def value(agent, key):
    return ask(agent.port, key, timeout=30).decode("utf-8", "replace")


def line(name, type_name, data=""):
    return "%-20s %-8s%s" % (name, type_name, data)


def test_record_lines_of_every_type(agent, dns):
    cases = [
        ("example.test", "SOA", [line("example.test", "SOA",
                                      " ns1.example.test admin.example.test 2024010101 7200 900 1209600 86400")]),
        ("example.test", "", [line("example.test", "SOA",
                                   " ns1.example.test admin.example.test 2024010101 7200 900 1209600 86400")]),
        ("example.test", "A", [line("example.test", "A", " 192.0.2.10")]),
        ("example.test", "NS", [line("example.test", "NS", " ns1.example.test")]),
        ("example.test", "mx", [line("example.test", "MX", " 10 mail.example.test"),
                                line("example.test", "MX", " 20 backup.example.test")]),
        ("example.test", "TXT", [line("example.test", "TXT", ' "a b c"')]),
        ("www.example.test", "CNAME", [line("www.example.test", "CNAME", " example.test")]),
        ("_sip._tcp.example.test", "SRV", [line("_sip._tcp.example.test", "SRV", " 5 20 5060 sip.example.test")]),
        ("10.2.0.192.in-addr.arpa", "PTR", [line("10.2.0.192.in-addr.arpa", "PTR", " example.test")]),
        ("host.example.test", "HINFO", [line("host.example.test", "HINFO", ' "PC" "Linux"')]),
        ("host.example.test", "NULL", [line("host.example.test", "NULL", " len:5")]),
        # AAAA is not in the type table: shown by number, without data.
        ("example.test", "any", [
            line("example.test", "SOA", " ns1.example.test admin.example.test 2024010101 7200 900 1209600 86400"),
            line("example.test", "NS", " ns1.example.test"),
            line("example.test", "MX", " 10 mail.example.test"),
            line("example.test", "MX", " 20 backup.example.test"),
            line("example.test", "A", " 192.0.2.10"),
            line("example.test", "T_28"),
            line("example.test", "TXT", ' "a b c"')]),
    ]
    for zone, type_name, lines in cases:
        for key in ("net.dns.record", "net.tcp.dns.query"):
            assert value(agent, "%s[%s,%s,%s]" % (key, dns.address, zone, type_name)) == "\n".join(lines), \
                (zone, type_name)
        assert value(agent, "net.dns[%s,%s,%s]" % (dns.address, zone, type_name)) == "1"
    # Timeout and count are accepted and have no effect.
    assert value(agent, "net.dns[%s,example.test,MX,1,1]" % dns.address) == "1"


def test_failures_and_parameters(agent, dns):
    cases = [
        # parameters, net.dns, net.dns.record
        ("%s,nosuch.example.test,A", "0", NOT_SUPPORTED),
        # A name without records of the type: the DNS API reports no records as a failure.
        ("%s,www.example.test,MX", "0", NOT_SUPPORTED),
        ("%s,example.test,XYZ", NOT_SUPPORTED, NOT_SUPPORTED),
        ("%s,example.test,AAAA", NOT_SUPPORTED, NOT_SUPPORTED),
        ("%s,example.test,MX,1,1,extra", NOT_SUPPORTED, NOT_SUPPORTED),
        ("not-an-address,example.test,MX", "0", NOT_SUPPORTED),
        # Wine's DNS API fails the whole query on a record of a type it does not know.
        ("%s,odd.example.test,ANY", "0", NOT_SUPPORTED),
    ]
    for params, dns_value, record_value in cases:
        params = params.replace("%s", dns.address)
        assert value(agent, "net.dns[%s]" % params) == dns_value, params
        assert value(agent, "net.dns.record[%s]" % params) == record_value, params


def test_query_goes_to_the_named_server(agent, dns):
    down = free_loopback_address()
    assert value(agent, "net.dns[%s,example.test,MX]" % dns.address) == "1"
    assert ("example.test.", 15) in dns.resolver.questions
    asked = len(dns.resolver.questions)
    assert value(agent, "net.dns[%s,example.test,MX]" % down) == "0"
    assert value(agent, "net.dns.record[%s,example.test,MX]" % down) == NOT_SUPPORTED
    assert len(dns.resolver.questions) == asked, "a query for another server reached this one"


def malformed_answers():
    def loop(query):
        # The record's name points at itself.
        offset = 12 + query[12:].index(b"\0") + 5
        return answer_with(struct.pack(">H", 0xC000 | offset) + struct.pack(">HHIH", 1, 1, 300, 4) +
                           b"\x01\x02\x03\x04")(query)

    def data_loop(query):
        # An NS record whose name points at itself.
        offset = 12 + query[12:].index(b"\0") + 5 + 12
        return answer_with(b"\xc0\x0c" + struct.pack(">HHIH", 2, 1, 300, 2) +
                           struct.pack(">H", 0xC000 | offset))(query)

    def long_name(query):
        name = (b"\x3f" + b"a" * 63) * 5 + b"\0"
        return answer_with(name + struct.pack(">HHIH", 1, 1, 300, 4) + b"\x01\x02\x03\x04")(query)

    def short_data(query):
        # An A record that claims 4 bytes of data and holds 2.
        return answer_with(b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 300, 4) + b"\x01\x02")(query)

    return [loop, data_loop, long_name, short_data]


def test_malformed_answers_fail_cleanly(agent, peers):
    sound = peers(RawDnsPeer, answer_with(b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 300, 4) + b"\x01\x02\x03\x04"))
    # The same server shape with a sound record is read, so the failures below are the answers'.
    assert value(agent, "net.dns.record[%s,x.example.test,A]" % sound.address) == \
        line("x.example.test", "A", " 1.2.3.4")
    for answer in malformed_answers():
        peer = peers(RawDnsPeer, answer)
        for type_name in ("A", "NS"):
            assert value(agent, "net.dns[%s,x.example.test,%s]" % (peer.address, type_name)) == "0", \
                answer.__name__
            assert value(agent, "net.dns.record[%s,x.example.test,%s]" % (peer.address, type_name)) == \
                NOT_SUPPORTED, answer.__name__
    assert value(agent, "agent.ping") == "1"
