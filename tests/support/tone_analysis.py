#!/usr/bin/python3
# Spectral check of one tone with numpy, as an outside reference for audio tests.
# tone_analysis.py FILE RATE [SKIP]: FILE holds 16-bit little-endian mono samples at RATE Hz; the
# first SKIP samples (a filter's settling) are left out. Prints "peak bin snr rms": the strongest
# spectral peak in Hz (Hann window, parabolic interpolation), the FFT's bin width in Hz, the SNR in
# dB of the sine (with DC) that best fits the samples (frequency searched within a bin of the peak,
# amplitude and phase by least squares, so any delay is aligned away) against what it leaves, and
# the RMS of the analysed samples.
import sys

import numpy as np


def main():
    path, rate = sys.argv[1], float(sys.argv[2])
    skip = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    x = np.fromfile(path, dtype='<i2').astype(np.float64)[skip:]
    if len(x) < 16:
        print('nan nan nan 0')
        return
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    spectrum[0] = 0.0
    b = int(np.argmax(spectrum))
    offset = 0.0
    if 0 < b < len(spectrum) - 1 and spectrum[b] > 0:
        a, m, c = np.log(spectrum[b - 1:b + 2] + 1e-12)
        if a - 2 * m + c != 0:
            offset = 0.5 * (a - c) / (a - 2 * m + c)
    bin_hz = rate / len(x)
    peak = (b + offset) * bin_hz
    n = np.arange(len(x))

    def fit(f):
        basis = np.stack([np.ones(len(x)), np.cos(2 * np.pi * f * n / rate), np.sin(2 * np.pi * f * n / rate)])
        coef = np.linalg.solve(basis @ basis.T, basis @ x)
        residual = x - coef @ basis
        return float(residual @ residual), coef[1:] @ basis[1:]

    # Narrow the frequency down to where the fit leaves least.
    best, width = peak, bin_hz
    for _ in range(5):
        candidates = best + np.linspace(-width, width, 7)
        best = min(candidates, key=lambda f: fit(f)[0])
        width /= 3
    # Near its minimum the residual is a parabola in the frequency: two vertex steps finish the
    # search far below what the grid resolves.
    for _ in range(2):
        lower, middle, upper = (fit(best + d)[0] for d in (-width, 0.0, width))
        curvature = lower - 2 * middle + upper
        if curvature > 0:
            best += width * float(np.clip(0.5 * (lower - upper) / curvature, -1.0, 1.0))
        width /= 10
    left, sine = fit(best)
    snr = 10 * np.log10(np.sum(sine ** 2) / max(left, 1e-9))
    print('%.3f %.3f %.2f %.1f' % (peak, bin_hz, snr, np.sqrt(np.mean(x ** 2))))


main()
