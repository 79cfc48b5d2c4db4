"""A real DNS server for the DNS items: dnslib's server on port 53 of a loopback address
of the test's own (the DNS API asks servers on port 53 only), answering from a table of
records, types without a dnslib class given as raw record data."""
import random
import socket
import struct

from dnslib import A, AAAA, CNAME, MX, NS, PTR, QTYPE, RCODE, RD, RR, SOA, SRV, TXT
from dnslib.server import BaseResolver, DNSLogger, DNSServer


def wire_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def char_strings(*texts):
    return b"".join(bytes([len(t)]) + t.encode() for t in texts)


ZONE = "example.test."
RECORDS = [
    (ZONE, QTYPE.SOA, SOA("ns1.example.test.", "admin.example.test.", (2024010101, 7200, 900, 1209600, 86400))),
    (ZONE, QTYPE.NS, NS("ns1.example.test.")),
    (ZONE, QTYPE.MX, MX("mail.example.test.", 10)),
    (ZONE, QTYPE.MX, MX("backup.example.test.", 20)),
    (ZONE, QTYPE.A, A("192.0.2.10")),
    (ZONE, QTYPE.AAAA, AAAA("2001:db8::10")),
    (ZONE, QTYPE.TXT, TXT(["a", "b c"])),
    ("www.example.test.", QTYPE.CNAME, CNAME("example.test.")),
    ("_sip._tcp.example.test.", QTYPE.SRV, SRV(5, 20, 5060, "sip.example.test.")),
    ("10.2.0.192.in-addr.arpa.", QTYPE.PTR, PTR("example.test.")),
    ("host.example.test.", 13, RD(char_strings("PC", "Linux"))),                 # HINFO
    ("host.example.test.", 14, RD(wire_name("box.example.test") + wire_name("errors.example.test"))),  # MINFO
    ("host.example.test.", 10, RD(b"\x01\x02\x03\x04\x05")),                     # NULL
    ("host.example.test.", 7, RD(wire_name("mb.example.test"))),                 # MB
    ("host.example.test.", 8, RD(wire_name("mg.example.test"))),                 # MG
    ("host.example.test.", 9, RD(wire_name("mr.example.test"))),                 # MR
    ("odd.example.test.", 99, RD(b"\x03abc")),                                   # a type nothing knows
]


class TableResolver(BaseResolver):
    def __init__(self, records):
        self.records = records
        self.questions = []

    def resolve(self, request, handler):
        reply = request.reply()
        qname, qtype = request.q.qname, request.q.qtype
        self.questions.append((str(qname), qtype))
        found = False
        for name, rtype, rdata in self.records:
            if qname.matchGlob(name):
                found = True
                if qtype in (rtype, QTYPE.ANY):
                    reply.add_answer(RR(name, rtype, ttl=300, rdata=rdata))
        if not found:
            reply.header.rcode = RCODE.NXDOMAIN
        # The addresses of the names the answer points at, as zone servers add them. Wine's
        # DNS API also refuses (9502) an answer whose last name runs to the packet's end,
        # as a PTR answer without them would.
        for rr in list(reply.rr):
            target = getattr(rr.rdata, "label", None) or getattr(rr.rdata, "target", None)
            for name, rtype, rdata in self.records:
                if target is not None and target.matchGlob(name) and rtype in (QTYPE.A, QTYPE.AAAA):
                    reply.add_ar(RR(name, rtype, ttl=300, rdata=rdata))
        return reply


def free_loopback_address():
    """A 127.x.y.z address whose port 53 is free on UDP and TCP."""
    for _ in range(200):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 254), random.randint(2, 254))
        try:
            for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
                with socket.socket(socket.AF_INET, kind) as s:
                    s.bind((address, 53))
        except OSError:
            continue
        return address
    raise RuntimeError("no free loopback address for port 53")


class DnsPeer:
    def __init__(self, records=RECORDS):
        self.address = free_loopback_address()
        self.resolver = TableResolver(records)
        logger = DNSLogger("-request,-reply,-truncated,-error,-recv,-send,-data")
        self.servers = [DNSServer(self.resolver, address=self.address, port=53, tcp=tcp, logger=logger)
                        for tcp in (False, True)]
        for server in self.servers:
            server.start_thread()

    def close(self):
        for server in self.servers:
            server.stop()
            server.server.server_close()


class RawDnsPeer:
    """Answers every UDP query with answer(query) bytes: for answers no server would send."""

    def __init__(self, answer):
        import threading
        self.address = free_loopback_address()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((self.address, 53))
        self.sock.settimeout(0.2)
        self.answer = answer
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                query, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.sock.sendto(self.answer(query), peer)

    def close(self):
        self.stopping = True
        self.thread.join(10)
        self.sock.close()


def answer_with(record_bytes):
    """The query echoed as an answer holding one record of the given raw bytes."""
    def answer(query):
        ident = query[:2]
        question = query[12:]
        end = question.index(b"\0") + 5
        header = ident + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0)
        return header + question[:end] + record_bytes
    return answer
