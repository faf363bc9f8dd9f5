#!/usr/bin/python3
# numpy reference for the comfort-noise codec's test.
#   cng_spectra.py make LEVEL_DBOV SECONDS OUT: seeded AR(4) noise at 8 kHz (a resonance near
#     500 Hz and a weaker one near 2200 Hz) scaled to LEVEL dBov (0 dBov: a full-scale square
#     wave), written as 16-bit little-endian samples.
#   cng_spectra.py compare IN OUT: prints "level envelope": the level of OUT against IN in dB, and
#     the largest difference in dB between their spectral envelopes (Welch, 32 ms Hann segments,
#     each spectrum normalised to its mean over the band) over 200 to 3400 Hz.
import sys

import numpy as np

RATE = 8000


def ar4(level_dbov, seconds):
    poles = [0.92 * np.exp(0.39j), 0.92 * np.exp(-0.39j), 0.75 * np.exp(1.73j), 0.75 * np.exp(-1.73j)]
    a = np.real(np.poly(poles))
    rng = np.random.default_rng(3389)
    n = int(seconds * RATE) + 1000
    e = rng.standard_normal(n)
    x = np.zeros(n)
    for i in range(n):
        acc = e[i]
        for k in range(1, 5):
            if i - k >= 0:
                acc -= a[k] * x[i - k]
        x[i] = acc
    x = x[1000:]
    x *= 32768 * 10 ** (level_dbov / 20) / np.sqrt(np.mean(x ** 2))
    return np.clip(np.round(x), -32768, 32767).astype('<i2')


def welch(x, segment=256):
    window = np.hanning(segment)
    step = segment // 2
    spectra = [np.abs(np.fft.rfft(window * x[i:i + segment])) ** 2 for i in range(0, len(x) - segment + 1, step)]
    return np.mean(spectra, axis=0)


def compare(path_in, path_out):
    x = np.fromfile(path_in, dtype='<i2').astype(float)
    y = np.fromfile(path_out, dtype='<i2').astype(float)
    level = 10 * np.log10(np.mean(y ** 2) / np.mean(x ** 2))
    freqs = np.fft.rfftfreq(256, 1.0 / RATE)
    band = (freqs >= 200) & (freqs <= 3400)
    px = welch(x)[band]
    py = welch(y)[band]
    px /= np.mean(px)
    py /= np.mean(py)
    envelope = np.max(np.abs(10 * np.log10(py / px)))
    print('%.3f %.3f' % (level, envelope))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        ar4(float(sys.argv[2]), float(sys.argv[3])).tofile(sys.argv[4])
    else:
        compare(sys.argv[2], sys.argv[3])
