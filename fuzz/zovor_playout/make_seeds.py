#!/usr/bin/env python3
"""Writes the seeds of fuzz_zovor_playout: streams of each registered codec with lost and
reordered packets, events and comfort noise, interleaved with playout (fixed seed)."""
import os
import random
import struct

rng = random.Random(60)


def rtp(pt, seq, ts, payload):
    return struct.pack(">BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x11223344) + payload


def record(packet):
    return bytes([0]) + struct.pack(">H", len(packet)) + packet


def stream(pt, size, step, count, extra=b""):
    out = b""
    order = list(range(count))
    for i in range(0, count - 1, 7):
        order[i], order[i + 1] = order[i + 1], order[i]
    for n in order:
        if rng.random() < 0.1:
            continue
        out += record(rtp(pt, n, n * step, bytes(rng.randrange(256) for _ in range(size))))
        out += bytes([0x81])
    return out + extra + bytes([0x87]) * 4


seeds = {
    "pcmu": stream(0, 160, 160, 30),
    "pcma": stream(8, 160, 160, 30),
    "g722": stream(9, 160, 160, 30),
    "g729": stream(18, 20, 160, 30),
    "amr": stream(96, 32, 160, 20, b""),
    "cn_and_events": stream(0, 160, 160, 10)
    + record(rtp(13, 10, 1600, bytes([40, 120, 130])))
    + bytes([0x87])
    + b"".join(record(rtp(101, 11, 1760, bytes([5, 0x0A]) + struct.pack(">H", 160 * k))) + bytes([0xC1]) for k in range(1, 6)),
}
here = os.path.dirname(os.path.abspath(__file__))
for name, data in seeds.items():
    open(os.path.join(here, "..", "corpus", "zovor_playout", name), "wb").write(data)
