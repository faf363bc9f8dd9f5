#!/usr/bin/python3
"""A forking proxy on 127.0.0.1: answers one INVITE with 180 (To tag A), 200 (tag A) and 200
(tag B) in one burst, each 200 with an SDP answer; then expects an ACK and a BYE on each dialog
and answers the BYEs 200; a re-INVITE on either dialog is accepted with the same media. Exit status 0 when both dialogs were acknowledged and hung up.
Usage: fork_two_200.py PORTFILE (the bound port is written there)."""
import socket
import sys

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")


def headers(text):
    head = text.split("\r\n\r\n", 1)[0].split("\r\n")
    return head[0], head[1:]


def pick(lines, name):
    return [l for l in lines if l.lower().startswith(name.lower() + ":")]


def response(code, reason, lines, tag, contact, body=""):
    out = ["SIP/2.0 %d %s" % (code, reason)]
    out += pick(lines, "Via") + pick(lines, "From")
    to = pick(lines, "To")[0]
    out.append(to if tag is None or ";tag=" in to else to + ";tag=" + tag)
    out += pick(lines, "Call-ID") + pick(lines, "CSeq")
    if contact:
        out.append("Contact: <%s>" % contact)
    if body:
        out.append("Content-Type: application/sdp")
    out.append("Content-Length: %d" % len(body))
    return ("\r\n".join(out) + "\r\n\r\n" + body).encode()


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    with open(sys.argv[1], "w") as f:
        f.write(str(port))
    sock.settimeout(20)
    acked, byes = set(), set()
    answered = False
    while len(byes) < 2:
        data, peer = sock.recvfrom(65535)
        start, lines = headers(data.decode(errors="replace"))
        method = start.split(" ")[0]
        to = pick(lines, "To")[0] if pick(lines, "To") else ""
        tag = "A" if "tag=forkA" in to else "B" if "tag=forkB" in to else None
        if method == "INVITE" and not answered:
            answered = True
            host = "sip:%%s@127.0.0.1:%d" % port
            sock.sendto(response(180, "Ringing", lines, "forkA", host % "a"), peer)
            sock.sendto(response(200, "OK", lines, "forkA", host % "a", SDP % 30000), peer)
            sock.sendto(response(200, "OK", lines, "forkB", host % "b", SDP % 30002), peer)
        elif method == "INVITE" and tag:
            # A re-INVITE on one of the dialogs: accepted with the same media.
            contact = "sip:%s@127.0.0.1:%d" % (tag.lower(), port)
            sock.sendto(response(200, "OK", lines, None, contact, SDP % (30000 if tag == "A" else 30002)), peer)
        elif method == "ACK" and tag:
            acked.add(tag)
        elif method == "BYE" and tag:
            byes.add(tag)
            sock.sendto(response(200, "OK", lines, None, None), peer)
    return 0 if acked == {"A", "B"} and byes == {"A", "B"} else 1


if __name__ == "__main__":
    sys.exit(main())
