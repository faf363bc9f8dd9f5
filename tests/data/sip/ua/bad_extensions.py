#!/usr/bin/python3
"""Malformed session-extension headers against the stack under test, on 127.0.0.1.

Usage:
  bad_extensions.py calls <our port>
      Each a call of its own, printing "<name> <status line of the final answer>" (or "none"):
      - timer-values: INVITE with "Supported: timer", "Session-Expires: abc", "Min-SE: 9x";
        its 200 is ACKed and the call ended by BYE.
      - rack: INVITE with "Supported: 100rel"; the reliable 183 is PRACKed with "RAck: abc"
        (printed as "rack-prack <status>"), then rightly ("rack-prack-right <status>"), after
        which the INVITE's 200 is ACKed and the call ended.
      - replaces-two: INVITE with two Replaces headers; the refusal is ACKed.
  bad_extensions.py uas-422 <port file>
      Binds a free port, writes it to the file, answers the first INVITE 422 without Min-SE,
      takes the ACK and prints "422-sent ack" (or "422-sent none").
"""
import os
import socket
import sys

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
PORT = sock.getsockname()[1]
PID = os.getpid()


def send(lines, target):
    sock.sendto(("\r\n".join(lines + ["Content-Length: 0", "", ""])).encode(), target)


def receive(timeout=3.0):
    sock.settimeout(timeout)
    try:
        data, peer = sock.recvfrom(65535)
    except socket.timeout:
        return None, None
    return data.decode(errors="replace"), peer


def headers(data):
    head = {}
    for line in data.split("\r\n")[1:]:
        if ": " in line:
            name, value = line.split(": ", 1)
            head.setdefault(name.lower(), value)
    return head


def request(method, target, name, cseq, to, extra, branch=None):
    return [
        "%s sip:alice@127.0.0.1:%d SIP/2.0" % (method, target[1]),
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s" % (PORT, branch or "%s-%d-%s" % (name, cseq, method)),
        "Max-Forwards: 70",
        "From: <sip:bad@127.0.0.1>;tag=bad-%s" % name,
        "To: " + to,
        "Call-ID: ext-%s-%d@127.0.0.1" % (name, PID),
        "CSeq: %d %s" % (cseq, method),
        "Contact: <sip:bad@127.0.0.1:%d>" % PORT,
    ] + extra


def answer(want_cseq_method, timeout=3.0):
    """The next response whose CSeq method is the one given; 1xx included."""
    while True:
        data, _ = receive(timeout)
        if data is None:
            return None
        if not data.startswith("SIP/2.0 "):
            continue
        if headers(data).get("cseq", "").split(" ")[-1] == want_cseq_method:
            return data


def final(method, timeout=3.0):
    while True:
        data = answer(method, timeout)
        if data is None or not data.startswith("SIP/2.0 1"):
            return data


def status(data):
    return data.split("\r\n", 1)[0] if data else "none"


def end_call(target, name, to, cseq):
    send(request("ACK", target, name, 1, to, []), target)
    send(request("BYE", target, name, cseq, to, []), target)
    return final("BYE")


def calls(target):
    to0 = "<sip:alice@127.0.0.1>"

    # Session-Expires and Min-SE that are not numbers.
    send(request("INVITE", target, "timer", 1, to0, ["Supported: timer", "Session-Expires: abc", "Min-SE: 9x"]),
         target)
    data = final("INVITE")
    print("timer-values " + status(data))
    if data and data.startswith("SIP/2.0 2"):
        print("timer-values-bye " + status(end_call(target, "timer", headers(data)["to"], 2)))

    # A PRACK whose RAck does not parse.
    send(request("INVITE", target, "rack", 1, to0, ["Supported: 100rel"]), target)
    data = answer("INVITE")
    while data is not None and not data.startswith("SIP/2.0 183"):
        data = answer("INVITE")
    print("rack-183 " + status(data))
    if data:
        head = headers(data)
        to = head["to"]
        send(request("PRACK", target, "rack", 2, to, ["RAck: abc"]), target)
        print("rack-prack " + status(final("PRACK")))
        send(request("PRACK", target, "rack", 3, to, ["RAck: %s 1 INVITE" % head.get("rseq", "")]), target)
        print("rack-prack-right " + status(final("PRACK")))
        data = final("INVITE")
        print("rack-invite " + status(data))
        if data and data.startswith("SIP/2.0 2"):
            print("rack-bye " + status(end_call(target, "rack", headers(data)["to"], 4)))

    # Two Replaces headers.
    send(request("INVITE", target, "replaces", 1, to0,
                 ["Replaces: a@127.0.0.1;to-tag=1;from-tag=2", "Replaces: b@127.0.0.1;to-tag=3;from-tag=4"]),
         target)
    data = final("INVITE")
    print("replaces-two " + status(data))
    if data and not data.startswith("SIP/2.0 2"):
        send(request("ACK", target, "replaces", 1, headers(data)["to"], [], branch="replaces-1-INVITE"), target)


def uas_422(port_file):
    with open(port_file + ".tmp", "w") as f:
        f.write(str(PORT))
    os.rename(port_file + ".tmp", port_file)
    data, peer = receive(10.0)
    while data is not None and not data.startswith("INVITE "):
        data, peer = receive(10.0)
    if data is None:
        print("no-invite")
        return
    head = headers(data)
    lines = [
        "SIP/2.0 422 Session Interval Too Small",
        "Via: " + head["via"],
        "From: " + head["from"],
        "To: " + head["to"] + ";tag=py422",
        "Call-ID: " + head["call-id"],
        "CSeq: " + head["cseq"],
    ]
    send(lines, peer)
    data, _ = receive(5.0)
    while data is not None and not data.startswith("ACK "):
        data, _ = receive(5.0)
    print("422-sent " + ("ack" if data else "none"))


if sys.argv[1] == "calls":
    calls(("127.0.0.1", int(sys.argv[2])))
else:
    uas_422(sys.argv[2])
