#!/usr/bin/env python3
"""A floating-point model of the ZUDILC upper-band design, without any quantisation: the band
split and merge, a 5th-order LPC of each 80-sample upper-band block (windowed, lag-windowed), its
residual of which only the even samples are kept, synthesis through the even-lag part of the
predictor alone, and odd samples rebuilt from their neighbours with the first-order factor. The
lower band passes uncoded. Writes upper_band_design.txt next to this file: per speech file, the
long-term level change (dB) of each 500 Hz band against the uncoded split and merge, and the
log-spectral distance (32 ms Hann frames within 40 dB of the loudest, 500 Hz bands, 50-7000 Hz).
python3 tests/data/codecs/zudilc/upper_band_design.py"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)
FILES = ('speech16k.raw', 'zudilc/espeak16k.raw')
CHAIN1 = np.array([6418, 36982, 57261]) / 65536.0
CHAIN2 = np.array([21333, 49062, 63010]) / 65536.0
HAMMING = np.round(32768 * (0.54 - 0.46 * np.cos(2 * np.pi * np.arange(80) / 159))) / 32768
LAG = np.array([32005, 31260, 30532, 29821, 29126, 28448]) / 32768


def allpass(x, coefs):
    for c in coefs:
        y = np.zeros_like(x)
        xp = yp = 0.0
        for n, v in enumerate(x):
            yp = xp + c * (v - yp)
            xp = v
            y[n] = yp
        x = y
    return x


def split(x):
    a, b = allpass(x[1::2], CHAIN1), allpass(x[0::2], CHAIN2)
    return (a + b) / 2, (a - b) / 2


def merge(low, high):
    y = np.zeros(2 * len(low))
    y[0::2] = allpass(low - high, CHAIN1)
    y[1::2] = allpass(low + high, CHAIN2)
    return y


def levinson(r, order):
    a = np.zeros(order + 1)
    a[0] = 1
    err = r[0]
    ks = []
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        a[1:i] = a[1:i] + k * a[i - 1:0:-1]
        a[i] = k
        err *= 1 - k * k
        ks.append(k)
    return a, ks


def step_up(ks):
    a = np.array([1.0])
    for k in ks:
        a = np.concatenate([a, [0]]) + k * np.concatenate([a, [0]])[::-1]
    return a


def design(u_all):
    out = np.zeros_like(u_all)
    past_in = np.zeros(5)
    past_out = np.zeros(5)
    for b in range(0, len(u_all) - 79, 80):
        u = u_all[b:b + 80]
        w = np.concatenate([HAMMING[0:80:2] * u[:40], u[40:] * 32765 / 32768])
        r = np.array([np.dot(w[:80 - lag], w[lag:]) for lag in range(6)]) * LAG
        if r[0] <= 0:
            past_in = u[-5:].copy()
            continue
        a, ks = levinson(r, 5)
        rr = np.array([np.dot(u[:80 - lag], u[lag:]) for lag in range(3)]) * LAG[:3]
        factor = 0.0 if rr[1] == 0 else np.clip(rr[1] / (rr[0] + rr[2]), -127 / 128, 127 / 128)
        ext = np.concatenate([past_in, u])
        e = np.array([np.dot(a, ext[n + 5::-1][:6]) for n in range(80)])
        past_in = u[-5:].copy()
        x = np.zeros(80)
        x[0::2] = e[0::2]
        ae = step_up([0, ks[1], 0, ks[3], 0])
        ext = np.concatenate([past_out, np.zeros(80)])
        for n in range(80):
            ext[n + 5] = x[n] - np.dot(ae[1:], ext[n + 4::-1][:5])
        y = ext[5:].copy()
        past_out = y[-5:].copy()
        for k in range(39):
            y[2 * k + 1] = factor / 2 * (y[2 * k] + y[2 * k + 2])
        out[b:b + 80] = y
    return out


def band_spectra(x):
    n = len(x) // 512 * 512
    p = np.abs(np.fft.rfft(x[:n].reshape(-1, 512) * np.hanning(513)[:512], axis=1)) ** 2
    return p[:, 1:257].reshape(len(p), 16, 16).sum(2)


def main():
    lines = ['# ZUDILC upper-band design, unquantised (upper_band_design.py): file, then the level change '
             '(dB) of the 16 bands of 500 Hz against the split and merge, then the 50-7000 Hz distance (dB)']
    for name in FILES:
        x = np.fromfile(os.path.join(DATA, name), dtype='<i2').astype(float)
        x = x[:len(x) // 320 * 320]
        low, high = split(x)
        ref = merge(low, high)
        out = merge(low, design(high))
        a, b = band_spectra(ref), band_spectra(out)
        change = 10 * np.log10(b.sum(0) / a.sum(0))
        energy = a[:, :14].sum(1)
        keep = energy >= energy.max() * 1e-4
        lsd = np.mean(np.sqrt(np.mean((10 * np.log10((a[keep, :14] + 1) / (b[keep, :14] + 1))) ** 2, axis=1)))
        lines.append(' '.join([name] + ['%.2f' % v for v in change] + ['%.2f' % lsd]))
    with open(os.path.join(HERE, 'upper_band_design.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
