#!/usr/bin/python3
"""Floods a UDP port of this host with RTP-shaped datagrams at a steady rate, for a bounded time.

usage: rtp_flood.py TO_ADDRESS TO_PORT RATE SECONDS [FROM_PORT]
  TO_ADDRESS  an IPv4 address of this host (127.0.0.1, or the one the call's media is bound to)
  TO_PORT     destination port
  RATE        datagrams a second
  SECONDS     how long; the sender stops after RATE * SECONDS datagrams or SECONDS + 1 s,
              whichever comes first
  FROM_PORT   send as if from this UDP port of TO_ADDRESS (a raw socket: needs root), standing
              for a stranger who forges the peer's address; by default a port of its own
Each datagram is a 12-byte RTP header with a changing SSRC and 160 random payload bytes. Prints
the count sent and the first and last sending instants (seconds since the epoch).
"""
import os
import socket
import struct
import sys
import time


def datagrams(from_port, to_port):
    payload = os.urandom(160)
    out = []
    for n in range(4096):
        rtp = struct.pack(">BBHII", 0x80, 0, n, 160 * n, 0x7A000000 | n) + payload
        if from_port:
            # The UDP header, checksum 0 (none): the kernel adds the IP header.
            rtp = struct.pack(">HHHH", from_port, to_port, 8 + len(rtp), 0) + rtp
        out.append(rtp)
    return out


def main():
    to_address = sys.argv[1]
    to_port, rate, seconds = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    from_port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    total = int(rate * seconds)
    if from_port:
        sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
        target = (to_address, 0)
    else:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        target = (to_address, to_port)
    sock.setblocking(False)
    packets = datagrams(from_port, to_port)
    send = sock.sendto
    start = time.monotonic()
    first = time.time()
    deadline = start + seconds + 1.0
    sent = 0
    while sent < total:
        now = time.monotonic()
        if now > deadline:
            break
        # Catch up to where the rate says the count should be, then sleep a millisecond.
        due = min(total, int((now - start) * rate) + 1)
        while sent < due:
            try:
                send(packets[sent & 4095], target)
            except BlockingIOError:
                pass
            sent += 1
        time.sleep(0.001)
    print(sent, first, time.time())
    sock.close()


if __name__ == "__main__":
    main()
