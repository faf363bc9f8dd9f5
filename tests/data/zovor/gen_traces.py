#!/usr/bin/python3
# Packet arrival traces for the jitter buffer's delay-estimate tests: 20 ms packets at 8 kHz, one
# line "sequence timestamp arrival" per packet in arrival order (arrival in samples at 8 kHz).
# Seeded, so rerunning it (python3 gen_traces.py, from anywhere) rewrites the same files.
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PACKET_MS = 20
SAMPLES_PER_MS = 8


def write(name, description, packets):
    packets = sorted(packets, key=lambda p: (p[2], p[0]))
    with open(os.path.join(HERE, name), 'w') as out:
        out.write('# ' + description + '\n')
        for seq, ts, arrival in packets:
            out.write('%d %d %d\n' % (seq & 0xFFFF, ts & 0xFFFFFFFF, arrival))


def nominal(k, offset_ms, jitter_ms, rng):
    # Inside the 10 ms output call of its nominal time, so a steady stream stays one packet apart.
    return (k * PACKET_MS + offset_ms + rng.uniform(-jitter_ms, jitter_ms)) * SAMPLES_PER_MS


def steady(rng):
    packets = []
    for k in range(3000):
        packets.append((65000 + k, 123456 + 160 * k, int(round(nominal(k, 5, 4, rng)))))
    write('steady_20ms.txt', 'steady 20 ms packets, 60 s, up to 4 ms of jitter; sequence numbers wrap', packets)


def late_bursts(rng):
    # Every 2 s for the first 30 s the network holds ten packets for up to 195 ms and delivers them
    # together; then calm until one more burst at 56 s.
    burst_starts = [100 * b for b in range(1, 16)] + [2800]
    held = {}
    for start in burst_starts:
        release = (start * PACKET_MS + 195) * SAMPLES_PER_MS
        for i in range(10):
            held[start + i] = release + i
    packets = []
    for k in range(3000):
        arrival = held.get(k, int(round(nominal(k, 5, 2, rng))))
        packets.append((k, 160 * k, arrival))
    write('late_bursts.txt', 'steady 20 ms packets with ten held up to 195 ms every 2 s up to 30 s and once at 56 s',
          packets)


def heavy_jitter(rng):
    packets = []
    for k in range(3000):
        delay = rng.exponential(60.0) + (300.0 if rng.random() < 0.02 else 0.0)
        packets.append((k, 160 * k, int(round((k * PACKET_MS + 5 + delay) * SAMPLES_PER_MS))))
    write('heavy_jitter.txt', '20 ms packets with exponential delays (mean 60 ms) and 2 % of 300 ms spikes',
          packets)


if __name__ == '__main__':
    steady(np.random.default_rng(591))
    late_bursts(np.random.default_rng(592))
    heavy_jitter(np.random.default_rng(593))
