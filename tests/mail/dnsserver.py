"""A DNS server over TCP for the resolver's tests, built on dnslib.

It listens on 127.0.0.1 to 127.0.0.5, all on one port, prints "PORT <n>" once it listens and
then one line per event on standard output:
    connect <connection> <address>
    query <connection> <address> <name> <type>
    closed <connection> <address>
It ends when its standard input closes.

What it answers depends on the name asked and, for some names, on the address asked (see
ANSWERS below). Well-formed answers are made with dnslib (which compresses names); the broken
ones and the uncompressed form are written byte by byte.
"""
import socket
import struct
import sys
import threading

from dnslib import A, CNAME, MX, NS, QTYPE, RCODE, RR, SOA, DNSRecord

ADDRESSES = ["127.0.0.%d" % n for n in range(1, 6)]
LOG_LOCK = threading.Lock()
CONNECTIONS = [0]


def log(*words):
    with LOG_LOCK:
        sys.stdout.write(" ".join(str(w) for w in words) + "\n")
        sys.stdout.flush()


# ---- bytes written by hand ----


def wire_name(name):
    out = b""
    for label in name.split("."):
        if label:
            data = label.encode("latin-1")
            out += bytes([len(data)]) + data
    return out + b"\0"


def header(ident, flags, qd, an, ns, ar):
    return struct.pack("!HHHHHH", ident, flags, qd, an, ns, ar)


def question(name):
    return wire_name(name) + struct.pack("!HH", QTYPE.MX, 1)


def record(owner, rtype, rdata):
    return owner + struct.pack("!HHIH", rtype, 1, 60, len(rdata)) + rdata


def mx_data(preference, exchanger):
    return struct.pack("!H", preference) + exchanger


# ---- answers ----


def reply(request, rcode=RCODE.NOERROR):
    answer = request.reply()
    answer.header.rcode = rcode
    return answer


def soa(zone):
    return RR(zone, QTYPE.SOA, ttl=60,
              rdata=SOA("ns." + zone, "hostmaster." + zone, (1, 3600, 600, 86400, 60)))


def mx_answer(request, records, extra=()):
    answer = reply(request)
    for owner, preference, exchanger in records:
        answer.add_answer(RR(owner, QTYPE.MX, ttl=60, rdata=MX(exchanger, preference)))
    for name, address in extra:
        answer.add_ar(RR(name, QTYPE.A, ttl=60, rdata=A(address)))
    return answer.pack()


def raw_exchangers(request, names):
    """The compressed.test answer without compression."""
    qname = str(request.q.qname).rstrip(".")
    body = question(qname)
    for preference, exchanger in names:
        body += record(wire_name(qname), QTYPE.MX, mx_data(preference, wire_name(exchanger)))
    return header(request.header.id, 0x8580, 1, len(names), 0, 0) + body


COMPRESSED = [(10, "mail.compressed.test"), (20, "backup.mail.compressed.test"),
              (30, "mx.elsewhere.example")]


def answer_for(address, request):
    """(action, data): "reply" bytes, "short" bytes (cut, then close), "silent" bytes (held
    back and sent only when the next query comes on the same connection)."""
    qname = str(request.q.qname).rstrip(".").lower()
    ident = request.header.id

    if qname == "recursive.test":
        return "reply", mx_answer(request, [(qname, 20, "mx2.recursive.test"),
                                            (qname, 10, "mx1.recursive.test")],
                                  [("mx1.recursive.test", "127.0.0.9")])
    if qname == "compressed.test":
        if address == "127.0.0.2":
            return "reply", raw_exchangers(request, COMPRESSED)
        return "reply", mx_answer(request, [(qname, p, n) for p, n in COMPRESSED])
    if qname == "nomx.test":
        answer = reply(request)
        answer.add_auth(soa(qname))
        return "reply", answer.pack()
    if qname == "nxdomain.test":
        answer = reply(request, RCODE.NXDOMAIN)
        answer.add_auth(soa("test"))
        return "reply", answer.pack()
    if qname == "servfail.test":
        return "reply", reply(request, RCODE.SERVFAIL).pack()
    if qname == "wrongid.test":
        data = bytearray(mx_answer(request, [(qname, 10, "mx.wrongid.test")]))
        data[0] ^= 0x55
        return "reply", bytes(data)
    if qname == "wrongquestion.test":
        other = DNSRecord.question("other.test", "MX")
        other.header.id = ident
        answer = other.reply()
        answer.add_answer(RR(qname, QTYPE.MX, ttl=60, rdata=MX("mx.wrongquestion.test", 10)))
        return "reply", answer.pack()
    if qname == "truncated.test":
        answer = reply(request)
        answer.header.tc = 1
        answer.add_answer(RR(qname, QTYPE.MX, ttl=60, rdata=MX("mx.truncated.test", 10)))
        return "reply", answer.pack()
    if qname == "short.test":
        return "short", mx_answer(request, [(qname, 10, "mx.short.test")])
    if qname == "loop.test":
        start = 12 + len(question(qname))
        owner = bytes([0xC0 | (start >> 8), start & 0xFF])  # points at itself
        body = question(qname) + record(owner, QTYPE.MX, mx_data(10, wire_name("mx.loop.test")))
        return "reply", header(ident, 0x8180, 1, 1, 0, 0) + body
    if qname == "pastend.test":
        good = record(wire_name(qname), QTYPE.MX, mx_data(10, wire_name("mx.pastend.test")))
        cut = wire_name(qname) + struct.pack("!HHIH", QTYPE.MX, 1, 60, 50) + b"\0\x0a\x02mx"
        return "reply", header(ident, 0x8180, 1, 2, 0, 0) + question(qname) + good + cut
    if qname == "late.test":
        return "silent", mx_answer(request, [(qname, 10, "mx.late.test")])
    if qname == "cname.test":
        answer = reply(request)
        answer.add_answer(RR(qname, QTYPE.CNAME, ttl=60, rdata=CNAME("target.test")))
        answer.add_answer(RR("other.test", QTYPE.MX, ttl=60, rdata=MX("mx.other.test", 5)))
        answer.add_answer(RR("target.test", QTYPE.MX, ttl=60, rdata=MX("mx.target.test", 10)))
        return "reply", answer.pack()
    if qname == "foreign.test":
        return "reply", mx_answer(request, [("other.test", 10, "mx.other.test")])
    if qname == "badnames.test":
        body = question(qname)
        for preference, labels in [(10, b"\x06x=evil\x0dhost;1/1/2030\x00"), (20, b"\x01*\x00"),
                                   (30, wire_name("good.badnames.test"))]:
            body += record(wire_name(qname), QTYPE.MX, mx_data(preference, labels))
        return "reply", header(ident, 0x8180, 1, 3, 0, 0) + body
    if qname == "referral.test":
        if address == "127.0.0.1":
            answer = reply(request)
            answer.header.aa = 0
            for server, glue in [("ns1.referral.test", "127.0.0.2"),
                                 ("a.root-servers.net", "127.0.0.3"),
                                 ("ns2.referral.test", "127.0.0.4")]:
                answer.add_auth(RR(qname, QTYPE.NS, ttl=60, rdata=NS(server)))
                answer.add_ar(RR(server, QTYPE.A, ttl=60, rdata=A(glue)))
            return "reply", answer.pack()
        if address == "127.0.0.3":
            return "reply", mx_answer(request, [(qname, 10, "mx.referral.test")])
        return "reply", reply(request, RCODE.SERVFAIL).pack()
    if qname == "selfref.test":
        answer = reply(request)
        answer.header.aa = 0
        answer.add_auth(RR(qname, QTYPE.NS, ttl=60, rdata=NS("ns.selfref.test")))
        answer.add_ar(RR("ns.selfref.test", QTYPE.A, ttl=60, rdata=A(address)))
        return "reply", answer.pack()
    if qname == "failover.test":
        if address == "127.0.0.1":
            return "reply", reply(request, RCODE.SERVFAIL).pack()
        return "reply", mx_answer(request, [(qname, 10, "mx.failover.test")])
    if qname.endswith(".keep.test"):
        return "reply", mx_answer(request, [(qname, 10, "mx." + qname)])
    return "reply", reply(request, RCODE.REFUSED).pack()


# ---- the server ----


def read_exact(conn, length):
    data = b""
    while len(data) < length:
        piece = conn.recv(length - len(data))
        if not piece:
            return None
        data += piece
    return data


def serve_connection(conn, address, number):
    log("connect", number, address)
    held = None  # a late answer, sent before the answer to the next query
    try:
        while True:
            prefix = read_exact(conn, 2)
            if prefix is None:
                break
            data = read_exact(conn, struct.unpack("!H", prefix)[0])
            if data is None:
                break
            request = DNSRecord.parse(data)
            log("query", number, address, str(request.q.qname).rstrip("."),
                QTYPE[request.q.qtype])
            action, payload = answer_for(address, request)
            if held is not None:
                conn.sendall(struct.pack("!H", len(held)) + held)
                held = None
            if action == "reply":
                conn.sendall(struct.pack("!H", len(payload)) + payload)
            elif action == "short":
                conn.sendall(struct.pack("!H", len(payload) + 10) + payload)
                conn.shutdown(socket.SHUT_WR)
            elif action == "silent":
                held = payload
    except OSError:
        pass
    finally:
        conn.close()
        log("closed", number, address)


def accept_loop(listener, address):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with LOG_LOCK:
            CONNECTIONS[0] += 1
            number = CONNECTIONS[0]
        threading.Thread(target=serve_connection, args=(conn, address, number),
                         daemon=True).start()


def listen_all():
    """One port free on every address; tries a few ports before giving up."""
    for _ in range(50):
        listeners = []
        try:
            first = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listeners.append(first)
            first.bind((ADDRESSES[0], 0))
            port = first.getsockname()[1]
            for address in ADDRESSES[1:]:
                other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                listeners.append(other)
                other.bind((address, port))
            for listener in listeners:
                listener.listen(16)
            return port, listeners
        except OSError:
            for listener in listeners:
                listener.close()
    raise SystemExit("no free port on the loopback addresses")


def main():
    port, listeners = listen_all()
    for address, listener in zip(ADDRESSES, listeners):
        threading.Thread(target=accept_loop, args=(listener, address), daemon=True).start()
    log("PORT", port)
    sys.stdin.read()  # until the test closes our standard input


if __name__ == "__main__":
    main()
