#!/usr/bin/python3
# Spectral analysis of generated DTMF tones with numpy, as an outside reference for the tone
# generator's test. dtmf_tones.py MANIFEST SAMPLES: the manifest has one line "rate key level count"
# per tone, the samples file the tones' 16-bit little-endian samples one after the other. Prints per
# tone "rate key level f_low f_high a_low a_high residual": the two strongest spectral peaks (Hann
# window, zero-padded FFT, parabolic interpolation) in Hz, the amplitude of each (least-squares fit
# of two sinusoids at those frequencies) and the RMS of what the two sinusoids leave, relative to
# the tone's RMS.
import sys

import numpy as np

PAD = 1 << 16


def strongest_peaks(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), PAD))
    is_peak = (spectrum[1:-1] > spectrum[:-2]) & (spectrum[1:-1] >= spectrum[2:])
    bins = np.nonzero(is_peak)[0] + 1
    bins = bins[np.argsort(spectrum[bins])[::-1][:2]]
    freqs = []
    for b in sorted(bins):
        a, m, c = np.log(spectrum[b - 1:b + 2])
        offset = 0.5 * (a - c) / (a - 2 * m + c)
        freqs.append((b + offset) * rate / PAD)
    return freqs


def fit(x, rate, freqs):
    n = np.arange(len(x))
    columns = []
    for f in freqs:
        columns += [np.cos(2 * np.pi * f * n / rate), np.sin(2 * np.pi * f * n / rate)]
    basis = np.stack(columns, axis=1)
    coef, _, _, _ = np.linalg.lstsq(basis, x, rcond=None)
    amplitudes = [float(np.hypot(coef[2 * i], coef[2 * i + 1])) for i in range(len(freqs))]
    residual = x - basis @ coef
    return amplitudes, float(np.sqrt(np.mean(residual ** 2)) / np.sqrt(np.mean(x ** 2)))


def main(manifest, samples):
    data = np.fromfile(samples, dtype='<i2').astype(float)
    at = 0
    for line in open(manifest):
        rate, key, level, count = (int(v) for v in line.split())
        x = data[at:at + count]
        at += count
        freqs = strongest_peaks(x, rate)
        amplitudes, residual = fit(x, rate, freqs)
        print(rate, key, level, '%.2f %.2f %.2f %.2f %.5f' % (freqs[0], freqs[1], amplitudes[0], amplitudes[1],
                                                             residual))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
