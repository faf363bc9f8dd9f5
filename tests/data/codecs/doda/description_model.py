#!/usr/bin/env python3
"""A model of the DODA description writer (index vector, mode, reflection coefficients and LPC
index words in, description bytes out) in Python integers: the arithmetic code is one unbounded
integer, so carries into bytes already written need no special handling. Writes
description_vectors.txt next to this file from random, smooth, silent and extreme blocks with a
fixed seed: python3 tests/data/codecs/doda/description_model.py"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
M32 = 0xFFFFFFFF


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def ulaw_thresholds():
    """The even (EU[0..128]) and odd (OU[0..127]) mu-law decision thresholds, 14-bit scale."""
    eu_up = {64 + k: 1 + 4 * k for k in range(8)}
    ou_up = {64 + k: 3 + 4 * k for k in range(8)}
    for s in range(1, 8):
        for t in range(8):
            i = 72 + 8 * (s - 1) + t
            eu_up[i] = 2 ** (s + 5) + 2 ** (s + 1) - 33 + t * 2 ** (s + 2)
            ou_up[i] = eu_up[i] + 2 ** (s + 1)
    eu = [0] * 129
    ou = [0] * 128
    for k in range(64):
        eu[64 + k] = eu_up[64 + k]
        ou[64 + k] = ou_up[64 + k]
        eu[63 - k] = -ou_up[64 + k]
        ou[63 - k] = -eu_up[64 + k]
    eu[128] = 8191
    return eu, ou


EU, OU = ulaw_thresholds()


def ou(i):
    return -8191 if i == -1 else OU[i]


def runs(pairs):
    out = []
    for count, value in pairs:
        out += [value] * count
    assert len(out) == 64
    return out


SLOPE = {
    1: runs([(16, 32), (8, 128), (2, 256), (4, 512), (4, 2048), (4, 512), (2, 256), (8, 128), (16, 32)]),
    2: runs([(24, 32), (4, 64), (2, 512), (1, 2048), (2, 4096), (1, 2048), (2, 512), (4, 64), (24, 32)]),
}
OFF = {}
for _set, _slopes in SLOPE.items():
    OFF[_set] = [0]
    for _s in _slopes[:-1]:
        OFF[_set].append(OFF[_set][-1] + 4 * _s)
    assert OFF[_set][-1] + 4 * _slopes[-1] == 65536


def value(mode, e):
    return OU[e] if mode == 1 else EU[e]


def bounds(mode, e):
    return (EU[e], EU[e + 2]) if mode == 1 else (ou(e - 1), ou(e + 1))


def predictor_stages(k):
    """Q10 coefficients a[1..n] of every stage n = 1..6 (index 0 unused)."""
    stages = [[0]]
    a = [0]
    for n in range(1, 7):
        prev = a[:]
        a = [0] * (n + 1)
        for j in range(1, n):
            a[j] = s16(prev[j] + ((k[n - 1] * prev[n - j]) >> 15))
        a[n] = s16((1024 * k[n - 1]) >> 15)
        stages.append(a)
    return stages


def negated_predictions(x, k):
    stages = predictor_stages(k)
    p = []
    for n in range(80):
        a = stages[min(n, 6)]
        acc = sum(a[j] * x[n - j] for j in range(1, min(n, 6) + 1))
        p.append(max(-8191, min(8191, s16(acc >> 10))))
    return p


def times(w, c):
    return ((w >> 16) * c + (((w & 0xFFFF) * c) >> 16)) & M32


def cdf(model_set, scale, d):
    s = (d >> scale) + 32
    f = (d << (10 - scale)) & 1023
    return s16(OFF[model_set][s] + ((f * SLOPE[model_set][s]) >> 8)) & 0xFFFF


def arith_code(lo, hi, model_set, scale):
    """The code bytes, or None when it would be too long for a description."""
    z = 0  # the code so far as one integer: bytes written above the 32-bit low value
    written = 0
    w = M32
    for n in range(80):
        a = (times(w, cdf(model_set, scale, lo[n])) + 1) & M32
        b = times(w, cdf(model_set, scale, hi[n]))
        z += a
        assert z >> (32 + 8 * written) == 0, "carry out of the first byte"
        w = (b - a) & M32
        shift = (32 - w.bit_length()) // 8 if w else 0
        if shift:
            z <<= 8 * shift
            written += shift
            w = (w << (8 * shift)) & M32
            if written >= 54:
                return None
    for limit, addend, count in ((1 << 25, 1 << 24, 1), (1 << 17, 1 << 16, 2), (1 << 9, 1 << 8, 3)):
        if w >= limit:
            break
    else:
        addend, count = 0, 4
    if written + count > 56:
        return None
    z += addend
    total = written + count
    return list((z >> (32 - 8 * count)).to_bytes(total, 'big'))


def lsb_section(idx):
    bits = 0
    for i in idx:
        bits = (bits << 1) | (i & 1)
    return list(bits.to_bytes(10, 'big'))


def raw_form(idx):
    bits = 0
    for i in idx:
        bits = (bits << 6) | (i >> 1)
    return [0] + lsb_section(idx) + list(bits.to_bytes(60, 'big'))


def describe(idx, mode, k, w0, w1):
    """The description bytes and the model index (-1 for the raw form)."""
    e = [i & ~1 for i in idx]
    x = [value(mode, v) for v in e]
    p = negated_predictions(x, k)
    lo = [s16(bounds(mode, e[n])[0] + p[n]) for n in range(80)]
    hi = [s16(bounds(mode, e[n])[1] + p[n]) for n in range(80)]
    energy = ((x[0] * x[0]) >> 2)
    for n in range(1, 80):
        energy = (energy + (((x[n] + p[n]) ** 2) >> 2)) & M32
    span = max(-1 - min(lo), max(hi))
    bits = span.bit_length()
    scale = bits - 5 if bits >= 6 else 0
    narrow = bits <= 10 and energy < span * span
    model = scale + 10 if narrow else scale
    code = arith_code(lo, hi, 2 if narrow else 1, scale)
    if code is None:
        return raw_form(idx), -1
    d0 = 0x4000 | (model << 10) | (w1 >> 6)
    return [d0 >> 8, d0 & 255, w0 >> 8, w0 & 255] + lsb_section(idx) + code, model


def random_words(rng):
    q = [rng.randrange(m + 1) for m in (63, 31, 15, 15, 15, 7)]
    w0 = q[0] * 1024 + q[1] * 32 + q[2] * 2 + (q[3] >> 3)
    w1 = (q[3] & 7) * 8192 + q[4] * 512 + q[5] * 64
    return w0, w1


def blocks(rng):
    """(name, idx, k) cases: smooth walks under a strong first coefficient, small swings about
    zero, random indices, extremes and silence."""
    out = []
    for n in range(24):
        k = [rng.randrange(-32000, -24000)] + [rng.randrange(-9000, 9000) for _ in range(5)]
        centre = rng.randrange(20, 108)
        step = rng.choice((1, 2, 3, 5))
        idx = []
        v = centre
        for _ in range(80):
            v = max(0, min(127, v + rng.randrange(-step, step + 1)))
            idx.append(v)
        out.append(('smooth%d' % n, idx, k))
    for n in range(8):
        k = [rng.randrange(-20000, 20000) for _ in range(6)]
        out.append(('small%d' % n, [rng.randrange(60, 68) for _ in range(80)], k))
    for n in range(6):
        k = [rng.randrange(-32767, 32768) for _ in range(6)]
        out.append(('random%d' % n, [rng.randrange(128) for _ in range(80)], k))
    out.append(('extremes', [0 if n % 2 else 127 for n in range(80)], [0] * 6))
    out.append(('top', [127] * 80, [-32000, 0, 0, 0, 0, 0]))
    out.append(('silence', [64] * 80, [0] * 6))
    return out


def main():
    rng = random.Random(80115)
    lines = ['# DODA descriptions written by description_model.py: name mode W0 W1 k0..k5 idx0..idx79 '
             'model length bytes (hex); model -1 is the raw form']
    for name, idx, k in blocks(rng):
        for mode in (1, 0):
            w0, w1 = random_words(rng)
            desc, model = describe(idx, mode, k, w0, w1)
            lines.append(' '.join([name, str(mode), str(w0), str(w1)] + [str(v) for v in k] +
                                  [str(v) for v in idx] + [str(model), str(len(desc)),
                                                           bytes(desc).hex()]))
    with open(os.path.join(HERE, 'description_vectors.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
