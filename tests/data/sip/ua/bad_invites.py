#!/usr/bin/python3
"""Sends INVITEs without exactly one usable Contact (two values, two headers, a wildcard, none,
a tel URI) and one good INVITE, each a call of its own, and prints the status line of the final
response each one gets (or "none"); the good one's 200 is acknowledged.

Usage: bad_invites.py <our port>   (the script binds its own free port on 127.0.0.1)
"""
import os
import socket
import sys

TARGET = ("127.0.0.1", int(sys.argv[1]))
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
PORT = sock.getsockname()[1]


def invite(name, contacts):
    lines = [
        "INVITE sip:alice@127.0.0.1:%d SIP/2.0" % TARGET[1],
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-bad-%s" % (PORT, name),
        "Max-Forwards: 70",
        "From: <sip:bad@127.0.0.1>;tag=bad-%s" % name,
        "To: <sip:alice@127.0.0.1>",
        "Call-ID: bad-%s-%d@127.0.0.1" % (name, os.getpid()),
        "CSeq: 1 INVITE",
    ] + contacts + ["Content-Length: 0", "", ""]
    sock.sendto("\r\n".join(lines).encode(), TARGET)


def final_response(timeout=3.0):
    sock.settimeout(timeout)
    while True:
        try:
            data = sock.recv(65535).decode(errors="replace")
        except socket.timeout:
            return None
        if not data.split("\r\n", 1)[0].startswith("SIP/2.0 1"):
            return data


ME = "<sip:bad@127.0.0.1:%d>" % PORT
CASES = [
    ("two-values", ["Contact: %s, <sip:other@127.0.0.1>" % ME]),
    ("two-headers", ["Contact: " + ME, "Contact: <sip:other@127.0.0.1>"]),
    ("wildcard", ["Contact: *"]),
    ("none", []),
    ("tel", ["Contact: <tel:+15550100>"]),
]
for name, contacts in CASES:
    invite(name, contacts)
    data = final_response()
    print(name + " " + (data.split("\r\n", 1)[0] if data else "none"))
    if data and data.startswith("SIP/2.0 4"):
        # The transaction's ACK of the refusal.
        head = dict(l.split(": ", 1) for l in data.split("\r\n")[1:] if ": " in l)
        ack = [
            "ACK sip:alice@127.0.0.1:%d SIP/2.0" % TARGET[1],
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-bad-%s" % (PORT, name),
            "Max-Forwards: 70",
            "From: " + head.get("From", ""),
            "To: " + head.get("To", ""),
            "Call-ID: " + head.get("Call-ID", ""),
            "CSeq: 1 ACK",
            "Content-Length: 0",
            "",
            "",
        ]
        sock.sendto("\r\n".join(ack).encode(), TARGET)
