#!/usr/bin/python3
"""Makes a dialog with the user agent under test, then sends in-dialog requests whose CSeq
numbers are new, repeated or old, and prints the status line each one gets (or "none").

Usage: cseq_injector.py <our port>   (the script binds its own free port on 127.0.0.1)
"""
import os
import socket
import sys

TARGET = ("127.0.0.1", int(sys.argv[1]))
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
PORT = sock.getsockname()[1]
CALL_ID = "inj-%d@127.0.0.1" % os.getpid()
branch_count = 0


def request(method, cseq, cseq_method=None, to_tag=""):
    global branch_count
    branch_count += 1
    lines = [
        "%s sip:alice@127.0.0.1:%d SIP/2.0" % (method, TARGET[1]),
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-inj%d" % (PORT, branch_count),
        "Max-Forwards: 70",
        "From: <sip:inj@127.0.0.1>;tag=inj1",
        "To: <sip:alice@127.0.0.1>" + (";tag=" + to_tag if to_tag else ""),
        "Call-ID: " + CALL_ID,
        "CSeq: %d %s" % (cseq, cseq_method or method),
        "Contact: <sip:inj@127.0.0.1:%d>" % PORT,
        "Content-Length: 0",
        "",
        "",
    ]
    sock.sendto("\r\n".join(lines).encode(), TARGET)


def final_response(timeout=3.0):
    """The first final response, skipping provisional ones; None when nothing comes."""
    sock.settimeout(timeout)
    while True:
        try:
            data = sock.recv(65535).decode(errors="replace")
        except socket.timeout:
            return None
        status = data.split("\r\n", 1)[0]
        if not status.startswith("SIP/2.0 1"):
            return data


def status_of(data):
    return data.split("\r\n", 1)[0] if data else "none"


request("INVITE", 5)
ok = final_response()
print("INVITE5 " + status_of(ok))
if not ok:
    sys.exit(1)
to_tag = ""
for line in ok.split("\r\n"):
    if line.lower().startswith("to:") and "tag=" in line:
        to_tag = line.split("tag=", 1)[1].split(";")[0].strip()
request("ACK", 5, to_tag=to_tag)
print("ACK5 " + status_of(final_response(0.3)))
request("INFO", 6, to_tag=to_tag)
print("INFO6 " + status_of(final_response()))
request("INFO", 6, to_tag=to_tag)
print("INFO6again " + status_of(final_response()))
request("CANCEL", 6, to_tag=to_tag)
print("CANCEL6 " + status_of(final_response()))
request("ACK", 5, to_tag=to_tag)
print("ACK5again " + status_of(final_response(0.3)))
request("INFO", 7, to_tag=to_tag)
print("INFO7 " + status_of(final_response()))
