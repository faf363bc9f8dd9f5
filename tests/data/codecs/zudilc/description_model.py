#!/usr/bin/env python3
"""A model of the ZUDILC lower-band description writer (indices, reflection coefficients, LPC
index words, noise-shaping code and step row in, description bytes out). It takes the arithmetic
code, the segment distributions, the LSB section and the model choice from the DODA model next
door (tests/data/codecs/doda/description_model.py) and changes what differs here: an order-5
predictor, the companded model values and bounds, and the header and raw layouts. Writes
description_vectors.txt next to this file from random, smooth, silent and extreme blocks with a
fixed seed, and from blocks of ../speech16k.raw quantised on their step rows: python3 tests/data/codecs/zudilc/description_model.py"""
import importlib.util
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
_SPEC = importlib.util.spec_from_file_location('doda_model',
                                               os.path.join(HERE, '..', 'doda', 'description_model.py'))
doda = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(doda)

M32 = doda.M32
s16 = doda.s16
ORDER = 5

# Model values R[63..127] and bounds T[64..127]; the rest by symmetry.
R_UP = [0, 12, 24, 36, 49, 61, 74, 87, 100, 113, 127, 141, 155, 169, 183, 198, 212, 227, 242, 258,
        273, 289, 305, 321, 338, 355, 372, 389, 406, 424, 442, 460, 479, 497, 516, 536, 555, 575,
        595, 616, 636, 657, 679, 700, 722, 744, 767, 790, 813, 837, 861, 885, 909, 934, 959, 985,
        1011, 1037, 1064, 1091, 1119, 1147, 1175, 1204, 1233]
T_UP = [6, 18, 30, 42, 55, 68, 80, 94, 107, 120, 134, 148, 162, 176, 190, 205, 220, 235, 250, 266,
        281, 297, 313, 330, 346, 363, 380, 398, 415, 433, 451, 469, 488, 507, 526, 546, 565, 585,
        605, 626, 647, 668, 690, 711, 733, 756, 778, 802, 825, 849, 873, 897, 922, 947, 972, 998,
        1024, 1051, 1078, 1105, 1133, 1161, 1189, 1218]
R = [0] * 128
for _k in range(65):
    R[63 + _k] = R_UP[_k]
    R[max(0, 63 - _k)] = -R_UP[min(_k, 63)]
T = [0] * 130
T[0], T[128] = -8159, 8191
for _k in range(63):
    T[64 + _k] = T_UP[_k]
    T[63 - _k] = -T_UP[_k]
T[127] = T_UP[63]
for _i in range(1, 128):
    assert 2 * T[_i] in (R[_i - 1] + R[_i] - 1, R[_i - 1] + R[_i], R[_i - 1] + R[_i] + 1), _i


def negated_predictions(x, k):
    stages = doda.predictor_stages(k + [0])[:ORDER + 1]
    p = []
    for n in range(80):
        a = stages[min(n, ORDER)]
        acc = sum(a[j] * x[n - j] for j in range(1, min(n, ORDER) + 1))
        p.append(max(-8191, min(8191, s16(acc >> 10))))
    return p


def symbols(idx):
    bits = 0
    for i in idx:
        bits = (bits << 6) | (i >> 1)
    return list(bits.to_bytes(60, 'big'))


def describe(idx, k, w0, w1, code, row):
    """The description bytes and the model index (-1 for the raw form)."""
    e = [i & ~1 for i in idx]
    x = [R[v] for v in e]
    p = negated_predictions(x, k)
    lo = [s16(T[e[n]] + p[n]) for n in range(80)]
    hi = [s16(T[e[n] + 2] + p[n]) for n in range(80)]
    energy = (x[0] * x[0]) >> 2
    for n in range(1, 80):
        energy = (energy + (((x[n] + p[n]) ** 2) >> 2)) & M32
    span = max(-1 - min(lo), max(hi))
    bits = span.bit_length()
    scale = bits - 5 if bits >= 6 else 0
    narrow = bits <= 10 and energy < span * span
    model = scale + 10 if narrow else scale
    coded = doda.arith_code(lo, hi, 2 if narrow else 1, scale)
    d0 = (code >> 2) | (row << 4)
    if coded is None:
        return [d0 >> 8, d0 & 255] + doda.lsb_section(idx) + symbols(idx), -1
    d0 |= 0x4000 | model
    return [d0 >> 8, d0 & 255, w0 >> 8, w0 & 255, (w1 >> 8) & 0xFE] + doda.lsb_section(idx) + coded, model


def random_words(rng):
    q = [rng.randrange(m + 1) for m in (63, 31, 15, 15, 15)]
    return q[0] * 1024 + q[1] * 32 + q[2] * 2 + (q[3] >> 3), (q[3] & 7) * 8192 + q[4] * 512


def walk(rng, centre, step, spread):
    idx = []
    v = centre
    for _ in range(80):
        v = max(63 - spread, min(63 + spread, v + rng.randrange(-step, step + 1)))
        idx.append(v)
    return idx


NRG_BOUND = [0, 393675, 467447, 555138, 659416, 783470, 931132, 1107003, 1316627, 1566704, 1865353,
             2222449, 2650062, 3163011, 3779604, 4522609, 5420560, 6509536, 7835618, 9458330, 11455565,
             13930726, 17023327, 20925043, 25904578, 32347210, 40819442, 52178011, 67760143, 89728545,
             121724443, 170164953]
STEPS = [(64, 144, 240, 368), (64, 144, 256, 384), (80, 176, 288, 432), (80, 176, 304, 464),
         (96, 208, 352, 528), (96, 224, 384, 576), (112, 240, 400, 608), (112, 256, 432, 656),
         (128, 288, 480, 736), (144, 320, 528, 800), (144, 336, 576, 864), (160, 368, 624, 944),
         (176, 400, 672, 1024), (192, 432, 736, 1120), (208, 480, 816, 1232), (240, 528, 896, 1360),
         (256, 576, 976, 1488), (272, 624, 1056, 1616), (304, 688, 1168, 1776), (336, 752, 1280, 1952),
         (368, 832, 1424, 2160), (416, 928, 1568, 2384), (448, 1024, 1744, 2640), (496, 1120, 1920, 2912),
         (560, 1264, 2144, 3248), (624, 1408, 2400, 3648), (704, 1584, 2704, 4096), (800, 1808, 3072, 4656),
         (912, 2064, 3504, 5312), (1056, 2384, 4048, 6144), (1248, 2800, 4752, 7200), (1392, 3136, 5328, 8080)]


def pusq(t, row):
    """Index of t on the step row: nearest level, the lower one on a tie, at most 63 steps."""
    p = STEPS[row]
    u = t >> 2 if t >= 0 else -(t >> 2)
    c = 63
    if u < p[3]:
        j = 0 if u < p[0] else 1 if u < p[1] else 2 if u < p[2] else 3
        start = 0 if j == 0 else p[j - 1]
        g = (p[j] - start) // 16
        k = min((2 * (u - start) + g - 1) // (2 * g), 63 - 16 * j)
        c = 16 * j + k
    return 63 + c if t >= 0 else 63 - c


def speech_blocks():
    """Indices of the reading's whitened 8 kHz samples (every other sample) on their energy's row,
    with reflection coefficients of a strong first-order correlation."""
    with open(os.path.join(HERE, '..', 'speech16k.raw'), 'rb') as f:
        raw = f.read()
    x = [int.from_bytes(raw[i:i + 2], 'little', signed=True) for i in range(0, len(raw) - 1, 4)]
    out = []
    for n, at in enumerate(range(1600, len(x) - 80, 1500)):
        r = [max(-32768, min(32767, x[at + i] - (29491 * x[at + i - 1] >> 15))) for i in range(80)]
        energy = min(sum(v * v for v in r), M32)
        row = sum(1 for b in NRG_BOUND[1:] if b <= energy)
        out.append(('speech%d' % n, [pusq(v, row) for v in r], [-26000 + 500 * n, 6000, -3000, 1500, -800],
                    row))
    return out


def blocks(rng):
    """(name, idx, k) cases: smooth walks under a strong first coefficient (speech-like), swings
    about zero, random indices, extremes and silence."""
    out = []
    for n in range(24):
        k = [rng.randrange(-32000, -20000)] + [rng.randrange(-12000, 12000) for _ in range(4)]
        spread = rng.choice((8, 20, 40, 63))
        out.append(('smooth%d' % n, walk(rng, rng.randrange(63 - spread, 64 + spread), rng.choice((1, 2, 3, 5)),
                                         spread), k))
    for n in range(8):
        k = [rng.randrange(-20000, 20000) for _ in range(ORDER)]
        out.append(('small%d' % n, [rng.randrange(59, 68) for _ in range(80)], k))
    for n in range(6):
        k = [rng.randrange(-32767, 32768) for _ in range(ORDER)]
        out.append(('random%d' % n, [rng.randrange(127) for _ in range(80)], k))
    out.append(('extremes', [0 if n % 2 else 126 for n in range(80)], [0] * ORDER))
    out.append(('top', [126] * 80, [-32000, 0, 0, 0, 0]))
    out.append(('bottom', [0] * 80, [-32000, 0, 0, 0, 0]))
    out.append(('silence', [63] * 80, [0] * ORDER))
    return out


def main():
    rng = random.Random(20117)
    lines = ['# ZUDILC lower-band descriptions written by description_model.py: name W0 W1 code row '
             'k0..k4 idx0..idx79 model length bytes (hex); model -1 is the raw form']
    cases = [(name, idx, k, None) for name, idx, k in blocks(rng)] + speech_blocks()
    for name, idx, k, row in cases:
        w0, w1 = random_words(rng)
        code = rng.randrange(32) * 2048
        row = rng.randrange(32) if row is None else row
        desc, model = describe(idx, k, w0, w1, code, row)
        lines.append(' '.join([name, str(w0), str(w1), str(code), str(row)] + [str(v) for v in k] +
                              [str(v) for v in idx] + [str(model), str(len(desc)), bytes(desc).hex()]))
    with open(os.path.join(HERE, 'description_vectors.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
