#!/usr/bin/python3
# Segmental SNR with numpy, as an outside reference for audio tests.
# segmental_snr.py REF DEG RATE: both files hold 16-bit little-endian mono samples at RATE Hz. The
# degraded signal is aligned to the reference by the lag of the largest cross-correlation (FFT),
# then cut into 20 ms segments; segments whose reference power is within 40 dB of the loudest
# count, each SNR clamped to -10..35 dB. Prints "segsnr lag": the mean in dB and the lag in samples.
import sys

import numpy as np


def main():
    ref = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
    deg = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
    rate = int(sys.argv[3])
    n = 1 << int(np.ceil(np.log2(len(ref) + len(deg))))
    corr = np.fft.irfft(np.fft.rfft(deg, n) * np.conj(np.fft.rfft(ref, n)), n)
    lag = int(np.argmax(corr[:len(deg)]))
    aligned = deg[lag:lag + len(ref)]
    length = min(len(aligned), len(ref))
    seg = rate // 50
    count = length // seg
    r = ref[:count * seg].reshape(count, seg)
    d = aligned[:count * seg].reshape(count, seg)
    power = np.sum(r * r, axis=1)
    noise = np.sum((r - d) ** 2, axis=1) + 1e-9
    active = power > np.max(power) * 1e-4
    snr = np.clip(10 * np.log10(power[active] / noise[active] + 1e-12), -10, 35)
    print('%.2f %d' % (float(np.mean(snr)), lag))


if __name__ == '__main__':
    main()
