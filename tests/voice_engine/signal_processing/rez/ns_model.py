#!/usr/bin/python3
"""Model of the noise suppression's analysis and synthesis while no noise has been estimated yet
(the first 200 blocks, every gain 1), integer for integer: window, scaling shift, the signal
library's rounded fixed-point FFT and block-floating-point inverse FFT, output factor of the
policy, overlap-add.

ns_model.py RATE POLICY IN.raw OUT.raw"""
import math
import sys

import numpy

SIN1024 = [int(round(32767 * math.sin(2 * math.pi * i / 1024))) for i in range(1024)]
SQRT_TABLE = [16] + [int(round(32 * math.sqrt(k))) for k in range(1, 33)]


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


def l_norm(v):
    # Left shifts that keep a positive 32-bit value normalised; 0 for 0.
    return 0 if v == 0 else 31 - v.bit_length()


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


def output_factor(policy, out_frame, in_energy, in_shift):
    if policy == 0:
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
    for start in range(0, len(samples) - block + 1, block):
        analysis = analysis[block:] + samples[start:start + block]
        frame = [(w[i] * analysis[i] + 8192) >> 14 for i in range(n)]
        in_energy, in_shift = energy(frame)
        peak = min(32767, max(abs(v) for v in frame))
        q = 0 if peak == 0 else max(0, l_norm(peak) - 17)
        re, im = bit_reverse([v << q for v in frame], [0] * n, order)
        fft(re, im, order, False)
        rnd = (1 << (q - 1)) if q > 0 else 0
        for k in range(n // 2 + 1):
            re[k] = (re[k] + rnd) >> q
            im[k] = (im[k] + rnd) >> q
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
