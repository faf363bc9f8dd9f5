#!/usr/bin/python3
"""Writes a pcap of one received 8 kHz PCMU stream (20 ms packets) as a peer would deliver it:
scripted random losses and one burst, reordered and duplicated packets, a network delay that wanders
between 0 and 60 ms, and a sequence number that wraps. Arrival times are whole milliseconds.

usage: make_pcmu_stream.py OUT.pcap SECONDS
"""
import random
import sys

from scapy.all import IP, UDP, Raw, wrpcap

SSRC = 0x5CA9F00D
FIRST_SEQ = 65000
FIRST_TS = 0xFFFF0000
START_MS = 5000


def packets(seconds):
    rng = random.Random(3550)
    count = seconds * 50
    burst = range(1200, 1225)
    delay = 30
    arrivals = []
    for k in range(count):
        # The network delay moves by at most 15 ms per packet, so packets stay in order unless the
        # script swaps them.
        delay = max(0, min(60, delay + rng.randint(-15, 15)))
        if k in burst or (k > 0 and rng.random() < 0.02):
            continue
        seq = (FIRST_SEQ + k) & 0xFFFF
        ts = (FIRST_TS + 160 * k) & 0xFFFFFFFF
        arrival = START_MS + 20 * k + delay
        arrivals.append([arrival, seq, ts])
        if k % 397 == 5:
            arrivals.append([arrival + 7, seq, ts])  # duplicate
    # Reorder: every 311th packet arrives just after the following one.
    for i in range(10, len(arrivals) - 1, 311):
        arrivals[i][0], arrivals[i + 1][0] = arrivals[i + 1][0] + 1, arrivals[i][0]
    arrivals.sort(key=lambda a: a[0])
    return arrivals


def main(path, seconds):
    frames = []
    for arrival, seq, ts in packets(seconds):
        rtp = bytes([0x80, 0x00]) + seq.to_bytes(2, 'big') + ts.to_bytes(4, 'big') + SSRC.to_bytes(4, 'big')
        frame = IP(src='127.0.0.1', dst='127.0.0.1') / UDP(sport=40000, dport=5004) / Raw(rtp + bytes([0xD5]) * 160)
        frame.time = arrival / 1000.0
        frames.append(frame)
    wrpcap(path, frames)


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]))
