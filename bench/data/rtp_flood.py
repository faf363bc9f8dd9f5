#!/usr/bin/python3
"""Floods a UDP port of this host with RTP-shaped datagrams at a steady rate, for a bounded time.

usage: rtp_flood.py TO_ADDRESS TO_PORT RATE SECONDS
  TO_ADDRESS  an IPv4 address of this host (127.0.0.1, or the one the call's media is bound to)
  TO_PORT     destination port
  RATE        datagrams a second
  SECONDS     how long; the sender stops after RATE * SECONDS datagrams or SECONDS + 1 s,
              whichever comes first
Each datagram is a 12-byte RTP header with a changing SSRC and 160 random payload bytes, from a
port of its own (a stranger to the call). Prints the count sent and the first and last sending
instants (seconds since the epoch).
"""
import os
import socket
import struct
import sys
import time


def main():
    to_address = sys.argv[1]
    to_port, rate, seconds = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    total = int(rate * seconds)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setblocking(False)
    target = (to_address, to_port)
    payload = os.urandom(160)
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
            header = struct.pack(">BBHII", 0x80, 0, sent & 0xFFFF, 160 * sent & 0xFFFFFFFF, 0x7A000000 | sent % 4096)
            try:
                sock.sendto(header + payload, target)
            except BlockingIOError:
                pass
            sent += 1
        time.sleep(0.001)
    print(sent, first, time.time())
    sock.close()


if __name__ == "__main__":
    main()
