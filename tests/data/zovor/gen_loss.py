#!/usr/bin/python3
# Packet-loss patterns for the jitter buffer's concealment tests: one line per 20 ms packet, 1 when
# the packet is lost. Standard library only and seeded, so rerunning it (python3 gen_loss.py, from
# anywhere) rewrites the same files.
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
PACKETS = 120


def write(name, lost):
    with open(os.path.join(HERE, name), "w") as f:
        f.write("".join("%d\n" % x for x in lost))


def random_loss(seed, rate):
    r = random.Random(seed)
    return [1 if r.random() < rate else 0 for _ in range(PACKETS)]


def burst_loss(seed, rate, mean_burst):
    # Two-state model: a burst ends with probability 1 / mean_burst, and starts often enough for
    # the overall rate.
    r = random.Random(seed)
    p_end = 1.0 / mean_burst
    p_start = rate * p_end / (1.0 - rate)
    lost, state = [], 0
    for _ in range(PACKETS):
        state = (1 if r.random() < p_start else 0) if state == 0 else (0 if r.random() < p_end else 1)
        lost.append(state)
    return lost


write("loss_random.txt", random_loss(601, 0.05))
write("loss_burst.txt", burst_loss(602, 0.05, 3.0))
