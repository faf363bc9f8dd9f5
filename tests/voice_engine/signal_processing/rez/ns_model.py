#!/usr/bin/python3
"""Model of the noise suppression, integer for integer: window, scaling shift, the signal
library's rounded fixed-point FFT, square root and block-floating-point inverse FFT, the three
interleaved quantile estimators of the log magnitudes, the gains of the policy and their
smoothing, the output factor of the policy, overlap-add.

ns_model.py RATE POLICY IN.raw OUT.raw"""
import math
import sys

import numpy

SIN1024 = [int(round(32767 * math.sin(2 * math.pi * i / 1024))) for i in range(1024)]
SQRT_TABLE = [16] + [int(round(32 * math.sqrt(k))) for k in range(1, 33)]
COUNTER_DIV = [min(32767, int(round(32768 / (k + 1)))) for k in range(201)]
LOG_TABLE = [0, 177, 355, 532, 710, 887, 1065, 1242, 1420]
POLICIES = [(16384, 8192, False), (22118, 4915, True), (24576, 2458, True), (32767, 2458, True)]


def window(n, rise, flat_end):
    w = [0] * n
    for i in range(rise):
        w[i] = int(round(16384 * math.sin(math.pi * i / (2 * rise))))
    for i in range(rise, flat_end + 1):
        w[i] = 16384
    for i in range(1, rise):
        w[n - i] = w[i]
    return w


def low16(v):
    return (v + 2 ** 15) % 2 ** 16 - 2 ** 15


def sat16(v):
    return max(-32768, min(32767, v))


def wrap32(v):
    return (v + 2 ** 31) % 2 ** 32 - 2 ** 31


def l_norm(v):
    # Left shifts that keep a positive 32-bit value normalised; 0 for 0.
    return 0 if v == 0 else 31 - v.bit_length()


def spl_sqrt(x):
    """The signal library's square root: a series around one half on the normalised value."""
    if x == 0:
        return 0
    z = l_norm(x)
    a = wrap32(x << z)
    if a < 0x7fff8000:
        t = (a + 0x8000) >> 16
        big_t = abs(t) << 16
        y = ((big_t >> 1) - 0x40000000) >> 16
        s = wrap32(-2 * y * y)
        u = (((s >> 16) ** 2) * 2) >> 16
        r = wrap32((((2 * y * u) >> 16) * 0xe000) + (big_t >> 1) + 0x40008000 + (s >> 1)
                   + ((2 * y * ((2 * y * y) >> 16)) >> 1) - 0xa000 * u) >> 16
    else:
        r = 32767
    if z % 2 == 0:
        return (((r * 46340 + 0x8000) & 0x7fff0000) >> 15) >> (z >> 1)
    return r >> (z >> 1)


def energy(x):
    peak = min(32767, max(abs(v) for v in x))
    shift = 0 if peak == 0 else max(0, len(x).bit_length() - l_norm(peak * peak))
    return sum((v * v) >> shift for v in x), shift


def bit_reverse(re, im, order):
    n = 1 << order
    rev = [int(format(i, '0%db' % order)[::-1], 2) for i in range(n)]
    return [re[r] for r in rev], [im[r] for r in rev]


def fft(re, im, order, inverse):
    """In place on bit-reversed data; the forward transform halves every butterfly, the inverse
    shifts each stage by its block-floating-point exponent. Returns the inverse's exponent."""
    n = 1 << order
    exponent = 0
    for stage in range(order):
        if inverse:
            peak = max(max(abs(v) for v in re), max(abs(v) for v in im))
            shift = 0 if peak < 13574 else (1 if peak < 27147 else 2)
            exponent += shift
        else:
            shift = 1
        half = 1 << stage
        for j in range(half):
            index = j << (9 - stage)
            c = SIN1024[index + 256]
            s = SIN1024[index] if inverse else -SIN1024[index]
            for i in range(j, n, 2 * half):
                k = i + half
                t_re = c * re[k] - s * im[k]
                t_im = c * im[k] + s * re[k]
                for part, t in ((re, t_re), (im, t_im)):
                    a = part[i]
                    tq14 = (t + 1) >> 1
                    rnd = 8192 << shift
                    part[i] = low16((a * 16384 + tq14 + rnd) >> (14 + shift))
                    part[k] = low16((a * 16384 - tq14 + rnd) >> (14 + shift))
    return exponent


class Estimators:
    """Three quantile trackers of the log magnitude per bin, started 66, 133 and 200 blocks into
    their 200-block runs; the one that completes a run rebuilds the noise spectrum."""

    def __init__(self, bins, order):
        self.bins, self.order = bins, order
        self.counters = [66, 133, 200]
        self.blocks = 0
        self.density = [[153] * bins for _ in range(3)]
        self.quantile = [[2048] * bins for _ in range(3)]
        self.noise = [0] * bins

    def log_magnitude(self, m, c):
        if m < 1:
            return c
        z = 32 - m.bit_length()
        l2 = (31 - z) * 256 + ((wrap32(m << z) % 2 ** 32 >> 23) & 255)
        return sat16(c + ((22713 * l2) >> 15))

    def noise_from(self, q):
        t = (11819 * q + 1024) >> 11
        mantissa = (t & 1023) | 1024
        u = self.order + 10 - (t >> 10)
        if u < 1:
            return sat16(mantissa << -u)
        return (mantissa + (1 << (u - 1))) >> u

    def update(self, magnitudes, q):
        self.blocks = min(200, self.blocks + 1)
        index = self.order - q
        c = LOG_TABLE[index] if index >= 0 else -LOG_TABLE[-index]
        logs = [self.log_magnitude(m, c) for m in magnitudes]
        for e in range(3):
            n = self.counters[e]
            f = COUNTER_DIV[n]
            nf = low16(n * f)
            dens, quant = self.density[e], self.quantile[e]
            for k in range(self.bins):
                delta = 25600 if dens[k] <= 512 else (25600 * 512) // dens[k]
                step = (f * delta) >> 14
                if quant[k] < logs[k]:
                    quant[k] = sat16(quant[k] + ((step + 2) >> 2))
                else:
                    quant[k] = sat16(quant[k] - ((3 * ((step + 1) >> 1)) >> 1))
                if abs(logs[k] - quant[k]) <= 25:
                    dens[k] = sat16(((2560 * f + 16384) >> 15) + ((dens[k] * nf + 16384) >> 15))
            if self.counters[e] > 199:
                self.counters[e] = 0
                if self.blocks > 199:
                    self.noise = [self.noise_from(v) for v in quant]
            self.counters[e] += 1
        return self.noise


def gains(policy, magnitudes, noise, q, smoothed):
    overdrive, floor, _ = POLICIES[policy]
    for k, (m, n) in enumerate(zip(magnitudes, noise)):
        gain = 16384
        if m != 0 and n != 0:
            a = ((overdrive * n) << q) // m
            gain = floor if a > 16384 else max(floor, 16384 - a)
        smoothed[k] = (4915 * gain + 11469 * smoothed[k]) >> 14
    return smoothed


def output_factor(policy, out_frame, in_energy, in_shift):
    if not POLICIES[policy][2]:
        return 16384
    out_energy, out_shift = energy(out_frame)
    ratio = 16384 if in_energy == 0 else (out_energy << (out_shift + 14)) // (in_energy << in_shift)
    d = SQRT_TABLE[min(ratio >> 10, 32)]
    if d > 96:
        return 32767 - 128 * d
    return 256 * d if d <= 64 else 166 * d + 5760


def main():
    rate, policy = int(sys.argv[1]), int(sys.argv[2])
    samples = [int(v) for v in numpy.fromfile(sys.argv[3], dtype='<i2')]
    block, n, order = (80, 128, 7) if rate == 8000 else (160, 256, 8)
    w = window(n, 48, 80) if rate == 8000 else window(n, 96, 160)
    analysis, synthesis, out = [0] * n, [0] * n, []
    estimators, smoothed = Estimators(n // 2 + 1, order), [16384] * (n // 2 + 1)
    for start in range(0, len(samples) - block + 1, block):
        analysis = analysis[block:] + samples[start:start + block]
        frame = [(w[i] * analysis[i] + 8192) >> 14 for i in range(n)]
        in_energy, in_shift = energy(frame)
        peak = min(32767, max(abs(v) for v in frame))
        q = 0 if peak == 0 else max(0, l_norm(peak) - 17)
        re, im = bit_reverse([v << q for v in frame], [0] * n, order)
        fft(re, im, order, False)
        bins = n // 2 + 1
        magnitudes = [spl_sqrt(min(2 ** 31 - 1, re[k] ** 2 + im[k] ** 2)) for k in range(bins)]
        noise = estimators.update(magnitudes, q)
        smoothed = gains(policy, magnitudes, noise, q, smoothed)
        rnd = (1 << (q - 1)) if q > 0 else 0
        for k in range(bins):
            re[k] = low16((((re[k] + rnd) >> q) * smoothed[k]) >> 14)
            im[k] = low16((((im[k] + rnd) >> q) * smoothed[k]) >> 14)
        for k in range(n // 2 + 1, n):
            re[k] = re[n - k]
            im[k] = sat16(-im[n - k])
        re, im = bit_reverse(re, im, order)
        e = fft(re, im, order, True)
        out_frame = [sat16(v << e) for v in re]
        factor = output_factor(policy, out_frame, in_energy, in_shift)
        for i in range(n):
            y = sat16((factor * ((w[i] * out_frame[i] + 8192) >> 14) + 8192) >> 14)
            synthesis[i] = sat16(synthesis[i] + y)
        out.extend(synthesis[:block])
        synthesis = synthesis[block:] + [0] * block
    numpy.array(out, dtype='<i2').tofile(sys.argv[4])


if __name__ == '__main__':
    main()
