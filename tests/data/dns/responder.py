#!/usr/bin/python3
"""Scripted DNS server for the resolver tests, on 127.0.0.1 only.

Prints "PORT <port>" once ready, then one line per query received:
"Q <source port> <id> <name> <type> <hex of the datagram>". The mode (first argument) decides
what it answers; lines on standard input give further orders:
  answer-last <ipv4>    answer the last query with that address (right id, question, source)
  answer-all <ipv4>     answer every query received since the previous answer-all that way
  quit                  stop
Modes:
  silent       never answers
  rcode:<n>    answers every query with that response code and no record
  answer       answers with 192.0.2.1
  srv:<n>      answers SRV queries with n records (targets t1 ... tn under the query's domain,
               no additional record) and A queries of ti with 192.0.2.i
  srv:<n>:silent  the same SRV answer, and no answer to A queries
  tc-first     answers the first query with TC set (and 6.6.6.6), later ones with 192.0.2.1
  wrong-id, qr-clear, opcode, other-question, forged-source, oversize
               sends a wrong answer (6.6.6.6; for oversize one over 4,096 bytes) first, then the
               genuine one (192.0.2.1)
  oversize-only  sends only the answer over 4,096 bytes; the genuine one waits for answer-last
  big:<n>      answers over UDP, without TC however large the answer: A queries with n addresses
               192.0.2.i, SRV queries with n records (targets ti under the query's domain, an
               address for each in the additional section), NAPTR queries with n "s" records
               (order i) pointing at _sip._udp under the queried domain
  upper:<mode>   as <mode>, with every record's owner name in upper case
  srv-tc:<n>     answers SRV queries over UDP with TC set and no record, over TCP with n records
                 and an address for each target in the additional section
  tc-tcp:<how>   answers A queries over UDP with TC set; over TCP with a wrong answer (how:
                 wrong-id, qr-clear, other-question) and then the genuine one on the same
                 connection, or (how: close) closes the connection without answering
The same port takes TCP connections (two-byte length before each message); their queries are
logged like the others, with "tcp" at the end of the line.
"""
import select
import socket
import struct
import sys

from dnslib import A, NAPTR, SRV, DNSQuestion, DNSRecord, QTYPE, RR


def reply(query, address, ttl=60):
    response = query.reply()
    if query.q.qtype == QTYPE.A:
        response.add_answer(RR(query.q.qname, QTYPE.A, rdata=A(address), ttl=ttl))
    return response


def oversized(query):
    """An answer larger than any DNS datagram the resolver reads (about 6.4 kB)."""
    bad = reply(query, "6.6.6.6")
    for i in range(400):
        bad.add_answer(RR(query.q.qname, QTYPE.A, rdata=A("6.6.%d.%d" % (7 + i // 250, i % 250)), ttl=60))
    return bad


def big_answer(query, count):
    """An answer of count records of the queried type, sent as one datagram without TC."""
    name = str(query.q.qname).rstrip(".")
    if query.q.qtype == QTYPE.SRV:
        return srv_answer(query, count, True)
    response = query.reply()
    if query.q.qtype == QTYPE.NAPTR:
        for i in range(1, count + 1):
            response.add_answer(RR(query.q.qname, QTYPE.NAPTR, ttl=60,
                                   rdata=NAPTR(i, 10, b"s", b"SIP+D2U", b"", "_sip._udp." + name)))
    elif query.q.qtype == QTYPE.A:
        for i in range(1, count + 1):
            response.add_answer(RR(query.q.qname, QTYPE.A, rdata=A("192.0.2.%d" % i), ttl=60))
    return response


def bound_pair():
    """A UDP and a TCP socket on the same free port of 127.0.0.1."""
    for _ in range(50):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            tcp.bind(("127.0.0.1", udp.getsockname()[1]))
        except OSError:
            udp.close()
            tcp.close()
            continue
        tcp.listen(8)
        return udp, tcp
    raise SystemExit("no port")


class UpperSender:
    """A UDP socket whose answers carry every record's owner name in upper case."""

    def __init__(self, sock):
        self.sock = sock

    def __getattr__(self, name):
        return getattr(self.sock, name)

    def sendto(self, data, address):
        response = DNSRecord.parse(data)
        for rr in response.rr + response.ar:
            rr.rname = str(rr.rname).upper()
        return self.sock.sendto(response.pack(), address)


def log_query(query, port, data, suffix=""):
    print("Q %d %d %s %d %s%s" % (port, query.header.id, str(query.q.qname).rstrip("."), query.q.qtype,
                                  data.hex(), suffix), flush=True)


def srv_answer(query, count, additional):
    name = str(query.q.qname).rstrip(".")
    domain = name.split(".", 2)[-1]
    response = query.reply()
    for i in range(1, count + 1):
        target = "t%d.%s" % (i, domain)
        response.add_answer(RR(query.q.qname, QTYPE.SRV, ttl=60, rdata=SRV(10, 10, 5060 + i, target)))
        if additional:
            response.add_ar(RR(target, QTYPE.A, rdata=A("192.0.2.%d" % i), ttl=60))
    return response


def serve_tcp(connection, mode):
    """One query over a TCP connection, answered as the mode says; the connection is closed."""
    connection.settimeout(5)
    try:
        head = connection.recv(2)
        if len(head) < 2:
            return
        (length,) = struct.unpack("!H", head)
        data = b""
        while len(data) < length:
            chunk = connection.recv(length - len(data))
            if not chunk:
                return
            data += chunk
        query = DNSRecord.parse(data)
        log_query(query, connection.getpeername()[1], data, " tcp")
        answers = []
        if mode.startswith("srv-tc:"):
            answers.append(srv_answer(query, int(mode.split(":")[1]), True))
        elif mode.startswith("tc-tcp:"):
            how = mode.split(":")[1]
            if how == "close":
                return
            bad = reply(query, "6.6.6.6")
            if how == "wrong-id":
                bad.header.id = (query.header.id + 1) & 0xFFFF
            elif how == "qr-clear":
                bad.header.qr = 0
            elif how == "other-question":
                bad.questions = [DNSQuestion("other.test.kv", QTYPE.A)]
                bad.rr = [RR("other.test.kv", QTYPE.A, rdata=A("6.6.6.6"), ttl=60)]
            answers += [bad, reply(query, "192.0.2.1")]
        else:
            answers.append(reply(query, "192.0.2.1"))
        for answer in answers:
            packed = answer.pack()
            connection.sendall(struct.pack("!H", len(packed)) + packed)
        # Let the client read before the connection goes.
        connection.recv(1)
    except (OSError, Exception):  # noqa: BLE001 - a test may send anything
        return
    finally:
        connection.close()


def main():
    mode = sys.argv[1]
    upper = mode.startswith("upper:")
    if upper:
        mode = mode[len("upper:"):]
    server, stream = bound_pair()
    if upper:
        server = UpperSender(server)
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    print("PORT %d" % server.getsockname()[1], flush=True)
    last = None
    pending = []
    count = 0
    while True:
        readable, _, _ = select.select([server, stream, sys.stdin], [], [])
        if stream in readable:
            connection, _ = stream.accept()
            serve_tcp(connection, mode)
            continue
        if sys.stdin in readable:
            line = sys.stdin.readline()
            if not line or line.strip() == "quit":
                return
            words = line.split()
            if words[0] == "answer-last" and last is not None:
                query, source = last
                server.sendto(reply(query, words[1]).pack(), source)
            elif words[0] == "answer-all":
                for query, source in pending:
                    server.sendto(reply(query, words[1]).pack(), source)
                pending = []
            continue
        data, source = server.recvfrom(4096)
        try:
            query = DNSRecord.parse(data)
        except Exception:  # noqa: BLE001 - a test may send anything
            continue
        count += 1
        last = (query, source)
        pending.append(last)
        log_query(query, source[1], data)
        genuine = reply(query, "192.0.2.1")
        if mode == "silent":
            continue
        if mode.startswith("srv-tc:") or mode.startswith("tc-tcp:"):
            wanted = QTYPE.SRV if mode.startswith("srv-tc:") else QTYPE.A
            if query.q.qtype == wanted:
                truncated = query.reply()
                truncated.header.tc = 1
                server.sendto(truncated.pack(), source)
            else:
                name = str(query.q.qname).rstrip(".")
                index = int(name.split(".")[0][1:]) if name.startswith("t") else 1
                server.sendto(reply(query, "192.0.2.%d" % index).pack(), source)
            continue
        if mode.startswith("big:"):
            server.sendto(big_answer(query, int(mode.split(":")[1])).pack(), source)
            continue
        if mode.startswith("srv:"):
            parts = mode.split(":")
            name = str(query.q.qname).rstrip(".")
            if query.q.qtype == QTYPE.SRV:
                domain = name.split(".", 2)[-1]
                response = query.reply()
                for i in range(1, int(parts[1]) + 1):
                    response.add_answer(RR(query.q.qname, QTYPE.SRV, ttl=60,
                                           rdata=SRV(10, 10, 5060 + i, "t%d.%s" % (i, domain))))
                server.sendto(response.pack(), source)
            elif len(parts) < 3:
                index = int(name.split(".")[0][1:]) if name.startswith("t") else 1
                server.sendto(reply(query, "192.0.2.%d" % index).pack(), source)
        elif mode.startswith("rcode:"):
            response = query.reply()
            response.header.rcode = int(mode[6:])
            server.sendto(response.pack(), source)
        elif mode == "answer":
            server.sendto(genuine.pack(), source)
        elif mode == "oversize-only":
            server.sendto(oversized(query).pack(), source)
        elif mode == "tc-first":
            if count == 1:
                bad = reply(query, "6.6.6.6")
                bad.header.tc = 1
                server.sendto(bad.pack(), source)
            else:
                server.sendto(genuine.pack(), source)
        else:
            bad = reply(query, "6.6.6.6")
            sender = server
            if mode == "wrong-id":
                bad.header.id = (query.header.id + 1) & 0xFFFF
            elif mode == "qr-clear":
                bad.header.qr = 0
            elif mode == "opcode":
                bad.header.opcode = 2
            elif mode == "other-question":
                bad.questions = [DNSQuestion("other.test.kv", QTYPE.A)]
                bad.rr = [RR("other.test.kv", QTYPE.A, rdata=A("6.6.6.6"), ttl=60)]
            elif mode == "forged-source":
                sender = other
            elif mode == "oversize":
                bad = oversized(query)
            sender.sendto(bad.pack(), source)
            server.sendto(genuine.pack(), source)


if __name__ == "__main__":
    main()
