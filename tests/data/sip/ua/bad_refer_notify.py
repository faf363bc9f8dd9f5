#!/usr/bin/python3
"""Malformed REFER and NOTIFY requests against the user agent under test, which holds a call
service and a call transfer service.

Sends a REFER outside any dialog, then calls (INVITE, ACK) and sends REFERs inside the call that
must be refused, one that must be accepted and one more while that one is served. Then it waits
for the REFER of the user agent, answers it 202 and sends NOTIFYs of that REFER's subscription
that must be refused, then a good one, the final one, and hangs up. Prints one line per request:
its name and the status line it got ("none" when nothing came), with the Accept header after a
415.

Usage: bad_refer_notify.py <our port> <its port>
"""
import socket
import sys

TARGET = ("127.0.0.1", int(sys.argv[1]))
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", int(sys.argv[2])))
PORT = sock.getsockname()[1]
CALL_ID = "bad-xfer-%d@127.0.0.1" % PORT
FROM_TAG = "peer1"
branch_count = 0
cseq = 1


def send(method, extra, body=b"", call_id=CALL_ID, to_tag="", from_tag=FROM_TAG, cseq_number=None,
         content_type=None):
    global branch_count, cseq
    branch_count += 1
    if cseq_number is None:
        cseq += 1
        cseq_number = cseq
    lines = [
        "%s sip:alice@127.0.0.1:%d SIP/2.0" % (method, TARGET[1]),
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-bx%d" % (PORT, branch_count),
        "Max-Forwards: 70",
        "From: <sip:bob@127.0.0.1>;tag=" + from_tag,
        "To: <sip:alice@127.0.0.1>" + (";tag=" + to_tag if to_tag else ""),
        "Call-ID: " + call_id,
        "CSeq: %d %s" % (cseq_number, method),
        "Contact: <sip:bob@127.0.0.1:%d>" % PORT,
    ] + extra
    if content_type:
        lines.append("Content-Type: " + content_type)
    lines += ["Content-Length: %d" % len(body), "", ""]
    sock.sendto("\r\n".join(lines).encode() + body, TARGET)


def receive(timeout=3.0):
    sock.settimeout(timeout)
    try:
        return sock.recv(65535).decode(errors="replace")
    except socket.timeout:
        return None


def final_response(timeout=3.0):
    """The first final response, skipping provisional ones and requests; None when none comes."""
    while True:
        data = receive(timeout)
        if data is None:
            return None
        if data.startswith("SIP/2.0 ") and not data.startswith("SIP/2.0 1"):
            return data


def header(data, name):
    for line in data.split("\r\n"):
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return ""


def status_of(data):
    return data.split("\r\n", 1)[0] if data else "none"


def report(name, data, with_accept=False):
    line = name + " " + status_of(data)
    if with_accept and data:
        line += " Accept: " + header(data, "Accept")
    print(line, flush=True)


# A REFER that belongs to no dialog.
send("REFER", ["Refer-To: <sip:carol@127.0.0.1>"], call_id="no-dialog-%d@127.0.0.1" % PORT)
report("refer-outside-dialog", final_response())

send("INVITE", [], cseq_number=1)
ok = final_response()
report("invite", ok)
if not ok:
    sys.exit(1)
to_tag = header(ok, "To").split("tag=", 1)[1].split(";")[0]
send("ACK", [], to_tag=to_tag, cseq_number=1)

REFERS = [
    ("refer-without-refer-to", []),
    ("refer-two-refer-to", ["Refer-To: <sip:carol@127.0.0.1>", "Refer-To: <sip:dave@127.0.0.1>"]),
    ("refer-tel", ["Refer-To: <tel:+15551234>"]),
    ("refer-method-bye", ["Refer-To: <sip:carol@127.0.0.1;method=BYE>"]),
    ("refer-unreadable", ["Refer-To: <<sip:"]),
    ("refer-route-and-from", ["Refer-To: <sip:carol@127.0.0.1?Route=%3Csip:evil%40192.0.2.1%3E"
                              "&From=sip:mallory%40192.0.2.1&Call-ID=abc&Via=SIP/2.0/UDP%20192.0.2.1"
                              "&Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2>"]),
    ("refer-second", ["Refer-To: <sip:dave@127.0.0.1>"]),
]
for name, extra in REFERS:
    send("REFER", extra, to_tag=to_tag)
    report(name, final_response())

# The user agent's own REFER: answered 202; its CSeq number is the NOTIFYs' id.
refer = None
while refer is None:
    data = receive(10.0)
    if data is None:
        print("no REFER came", flush=True)
        sys.exit(1)
    if data.startswith("REFER "):
        refer = data
response = "\r\n".join(["SIP/2.0 202 Accepted", "Via: " + header(refer, "Via"), "From: " + header(refer, "From"),
                        "To: " + header(refer, "To"), "Call-ID: " + header(refer, "Call-ID"),
                        "CSeq: " + header(refer, "CSeq"), "Content-Length: 0", "", ""])
sock.sendto(response.encode(), TARGET)
refer_id = header(refer, "CSeq").split()[0]
our_tag = header(refer, "From").split("tag=", 1)[1].split(";")[0]
EVENT = "Event: refer;id=" + refer_id
FRAG = "message/sipfrag"
NOTIFIES = [
    ("notify-empty-state", [EVENT, "Subscription-State: "], b"SIP/2.0 100 Trying\r\n", FRAG, {}),
    ("notify-no-state", [EVENT], b"SIP/2.0 100 Trying\r\n", FRAG, {}),
    ("notify-other-event", ["Event: presence;id=" + refer_id, "Subscription-State: active"], b"SIP/2.0 100\r\n", FRAG,
     {}),
    ("notify-no-event", ["Subscription-State: active"], b"SIP/2.0 100\r\n", FRAG, {}),
    ("notify-unknown-id", ["Event: refer;id=999999", "Subscription-State: active"], b"SIP/2.0 100\r\n", FRAG, {}),
    ("notify-text-plain", [EVENT, "Subscription-State: active"], b"SIP/2.0 100\r\n", "text/plain", {}),
    ("notify-empty-body", [EVENT, "Subscription-State: active"], b"", FRAG, {}),
    ("notify-not-a-status-line", [EVENT, "Subscription-State: active"], b"hello world\r\n", FRAG, {}),
    ("notify-cut-status-line", [EVENT, "Subscription-State: active"], b"SIP/2.0 18", FRAG, {}),
    ("notify-binary-body", [EVENT, "Subscription-State: active"], b"SIP/2.0 \x00\xff\xfe" + b"\x00" * 300, FRAG, {}),
    ("notify-foreign-to-tag", [EVENT, "Subscription-State: active"], b"SIP/2.0 100\r\n", FRAG,
     {"to_tag": "not-ours"}),
    ("notify-foreign-from-tag", [EVENT, "Subscription-State: active"], b"SIP/2.0 100\r\n", FRAG,
     {"from_tag": "someone-else"}),
    ("notify-huge-expires", [EVENT, "Subscription-State: active;expires=99999999999999999999999"],
     b"SIP/2.0 180 Ringing\r\n", FRAG, {}),
    ("notify-final", [EVENT, "Subscription-State: terminated;reason=noresource"], b"SIP/2.0 200 OK\r\n", FRAG, {}),
]
for name, extra, body, content_type, tags in NOTIFIES:
    send("NOTIFY", extra, body=body, to_tag=tags.get("to_tag", our_tag), from_tag=tags.get("from_tag", FROM_TAG),
         content_type=content_type)
    report(name, final_response(), with_accept=(content_type == "text/plain"))

send("BYE", [], to_tag=to_tag)
report("bye", final_response())
