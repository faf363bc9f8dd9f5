#!/usr/bin/python3
"""Model of the front end's high-pass filter, for the tests.

hp_model.py filter RATE IN.raw OUT.raw   the Q12 double-word recursion, integer for integer
hp_model.py response RATE F1 F2 ...      scipy.signal.freqz of the coefficients: dB per frequency

Coefficients b0, b1, b2 in Q12 and a1, a2 in Q12 with the feedback signs folded in."""
import sys

COEFFS = {8000: (3798, -7596, 3798, 7807, -3733), 16000: (4012, -8024, 4012, 8002, -3913)}


def wrap32(v):
    return (v + 2 ** 31) % 2 ** 32 - 2 ** 31


def run_filter(rate, samples):
    b0, b1, b2, a1, a2 = COEFFS[rate]
    x1 = x2 = 0
    yh1 = yl1 = yh2 = yl2 = 0
    out = []
    for x in samples:
        feedback = wrap32(a1 * yh1 + a2 * yh2 + (wrap32(a1 * yl1 + a2 * yl2) >> 15))
        t = wrap32(b1 * x1 + b0 * x + b2 * x2 + 2 * feedback)
        x2, x1 = x1, x
        rounded = min(max(wrap32(t + 2048), -2 ** 27), 2 ** 27 - 1)
        out.append(rounded >> 12)
        yh2, yl2 = yh1, yl1
        yh1 = t >> 13
        yl1 = (t - (yh1 << 13)) << 2
    return out


def main():
    import numpy
    if sys.argv[1] == 'filter':
        rate = int(sys.argv[2])
        samples = [int(v) for v in numpy.fromfile(sys.argv[3], dtype='<i2')]
        numpy.array(run_filter(rate, samples), dtype='<i2').tofile(sys.argv[4])
    else:
        from scipy import signal
        rate = int(sys.argv[2])
        b0, b1, b2, a1, a2 = COEFFS[rate]
        freqs = [float(f) for f in sys.argv[3:]]
        _, h = signal.freqz([b0 / 4096, b1 / 4096, b2 / 4096], [1, -a1 / 4096, -a2 / 4096], worN=freqs, fs=rate)
        print(' '.join('%.6f' % (20 * numpy.log10(abs(v))) for v in h))


if __name__ == '__main__':
    main()
