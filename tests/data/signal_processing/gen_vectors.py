#!/usr/bin/python3
"""Writes the reference vectors of the signal library's tests (run from anywhere; needs
python3-numpy and python3-scipy). Every file is text: '#' comments, then blocks of
'vector <name> <count>' followed by the values.

fft.txt         numpy.fft on seeded full-scale random data, orders 7 to 10
filters.txt     scipy.signal.lfilter with the tests' Q12 coefficients
lpc.txt         scipy.linalg.solve_toeplitz on the autocorrelation of an AR(6) process
converters.txt  for each converter and test tone: the level of every component the tone can
                produce in the output band, from a floating-point model of the converter's
                structure and coefficients (all-pass sections by scipy.signal.lfilter)
"""
import math
import os

import numpy
import scipy.linalg
import scipy.signal

HERE = os.path.dirname(os.path.abspath(__file__))


class Writer:
    def __init__(self, name, comment):
        self.path = os.path.join(HERE, name)
        self.lines = ['# ' + line for line in comment.strip().split('\n')]

    def vector(self, name, values, fmt='%d'):
        values = list(values)
        self.lines.append('vector %s %d' % (name, len(values)))
        for i in range(0, len(values), 8):
            self.lines.append(' '.join(fmt % v for v in values[i:i + 8]))

    def close(self):
        with open(self.path, 'w') as out:
            out.write('\n'.join(self.lines) + '\n')


# ---- FFT ----

def write_fft():
    w = Writer('fft.txt', 'numpy.fft of seeded full-scale random int16 data (gen_vectors.py).\n'
               'in<order>: interleaved re, im; fwd<order>: fft(in) / N; inv<order>: N ifft(in), unscaled.')
    rng = numpy.random.default_rng(1007)
    for order in range(7, 11):
        n = 1 << order
        data = rng.integers(-32768, 32768, size=2 * n)
        z = data[0::2] + 1j * data[1::2]
        fwd = numpy.fft.fft(z) / n
        inv = numpy.fft.ifft(z) * n
        w.vector('in%d' % order, data)
        w.vector('fwd%d' % order, numpy.column_stack([fwd.real, fwd.imag]).ravel(), '%.4f')
        w.vector('inv%d' % order, numpy.column_stack([inv.real, inv.imag]).ravel(), '%.3f')
    w.close()


# ---- Filters ----

FIR_Q12 = [410, 1229, 2048, 1229, 410]          # low-pass, DC gain 1.3
AR_Q12 = [4096, -2048, 819, -205]              # 1 / (1 - 0.5 z^-1 + 0.2 z^-2 - 0.05 z^-3)


def write_filters():
    w = Writer('filters.txt', 'scipy.signal.lfilter with Q12 coefficients taken as value / 4096 (gen_vectors.py).\n'
               'x: seeded random input; fir = lfilter(b, 1, x); ar = lfilter(1, a, x).')
    rng = numpy.random.default_rng(2011)
    x = rng.integers(-6000, 6001, size=600)
    b = numpy.array(FIR_Q12) / 4096.0
    a = numpy.array(AR_Q12) / 4096.0
    h = scipy.signal.lfilter([1.0], a, numpy.r_[1.0, numpy.zeros(200)])
    # Rounding of the plain all-pole filter is fed back: within 1 LSB needs sum |h| below 2.
    assert numpy.abs(h).sum() < 2.0, numpy.abs(h).sum()
    w.vector('x', x)
    w.vector('b', FIR_Q12)
    w.vector('a', AR_Q12)
    w.vector('fir', scipy.signal.lfilter(b, [1.0], x), '%.4f')
    w.vector('ar', scipy.signal.lfilter([1.0], a, x), '%.4f')
    w.close()


# ---- LPC ----

AR6_POLES = [0.9 * numpy.exp(1j * 0.3), 0.8 * numpy.exp(1j * 1.2), 0.7 * numpy.exp(1j * 2.4)]


def autocorrelation_of_ar(poly, lags):
    h = scipy.signal.lfilter([1.0], poly, numpy.r_[1.0, numpy.zeros(8000)])
    return numpy.array([numpy.dot(h[:len(h) - j], h[j:]) for j in range(lags + 1)])


def write_lpc():
    w = Writer('lpc.txt', 'AR(6) process with poles 0.9 e^0.3j, 0.8 e^1.2j, 0.7 e^2.4j and conjugates (gen_vectors.py).\n'
               'r: its autocorrelation scaled to R[0] = 2^30 and rounded; a: [1, solve_toeplitz(r[0:6], -r[1:7])];\n'
               'k: reflection coefficients of r by a floating-point Levinson recursion (k1 = -r1 / r0).')
    poly = numpy.real(numpy.poly(AR6_POLES + [numpy.conj(p) for p in AR6_POLES]))
    acf = autocorrelation_of_ar(poly, 6)
    r = numpy.round(acf / acf[0] * (1 << 30))
    a = numpy.r_[1.0, scipy.linalg.solve_toeplitz(r[:6], -r[1:7])]
    k, alpha, coef = [], r[0], numpy.array([1.0])
    for i in range(1, 7):
        ki = -numpy.dot(coef, r[i:0:-1]) / alpha
        coef = numpy.r_[coef, 0.0] + ki * numpy.r_[coef, 0.0][::-1]
        alpha *= 1 - ki * ki
        k.append(ki)
    assert numpy.allclose(coef, a)
    w.vector('r', r.astype(numpy.int64))
    w.vector('a', a, '%.8f')
    w.vector('k', k, '%.8f')
    w.close()


# ---- Converters: floating-point models of the structures ----

PLAIN_A = numpy.array([12199, 37471, 60255]) / 65536.0
PLAIN_B = numpy.array([3284, 24441, 49528]) / 65536.0
FAST_A = numpy.array([3050, 9368, 15063]) / 16384.0
FAST_B = numpy.array([821, 6110, 12382]) / 16384.0


def branch(x, coefs):
    """Three first-order all-pass sections w[n] = x[n-1] + c (x[n] - w[n-1])."""
    for c in coefs:
        x = scipy.signal.lfilter([c, 1.0], [1.0, c], x)
    return x


def down2(x, a, b, gain=0.5):
    n = len(x) // 2
    return gain * (branch(x[0:2 * n:2], a) + branch(x[1:2 * n:2], b))


def up2(x, a, b):
    y = numpy.zeros(2 * len(x))
    y[0::2] = branch(x, b)
    y[1::2] = branch(x, a)
    return y


def lowpass2(x):
    odd_late = numpy.r_[0.0, x[1:-1:2]]
    y = numpy.zeros(len(x))
    y[0::2] = 0.5 * (branch(odd_late, FAST_A) + branch(x[0::2], FAST_B))
    y[1::2] = 0.5 * (branch(x[0::2], FAST_A) + branch(x[1::2], FAST_B))
    return y


def mirror(c):
    return list(reversed(c))


P48_0 = [778, -2050, 1087, 23285, 12903, -3783, 441, 222]
P32_24_0 = [767, -2362, 2434, 24406, 10620, -3838, 721, 90]
P32_24_1 = [386, -381, -2646, 19062, 19062, -2646, -381, 386]
P44 = [[117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138],
       [-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91],
       [50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53],
       [-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126]]
P32_22 = [[127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154],
          [-39, 230, -830, 2785, 32366, -2324, 760, -218, 38],
          [117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137],
          [-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71],
          [98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110]]

# Phases as (first window index, coefficients); a single coefficient list of [32768] is p3.
FIR_3_2 = (3, 9, [(0, P48_0), (1, mirror(P48_0))])
FIR_4_3 = (4, 10, [(0, P32_24_0), (1, P32_24_1), (2, mirror(P32_24_0))])
FIR_11_8 = (11, 18, [(3, [32768]), (0, P44[0]), (2, P44[1]), (3, P44[2]), (5, P44[3]),
                     (6, mirror(P44[2])), (7, mirror(P44[1])), (9, mirror(P44[0]))])
FIR_16_11 = (16, 23, [(3, [32768]), (0, P32_22[0]), (2, P32_22[1]), (3, P32_22[2]), (5, P32_22[3]),
                      (6, P32_22[4]), (8, mirror(P32_22[4])), (9, mirror(P32_22[3])), (11, mirror(P32_22[2])),
                      (12, mirror(P32_22[1])), (14, mirror(P32_22[0]))])


def fir(x, stage):
    advance, window, phases = stage
    out = []
    for start in range(0, len(x) - window + 1, advance):
        for offset, coefs in phases:
            seg = x[start + offset:start + offset + len(coefs)]
            out.append(numpy.dot(seg, coefs) / 32768.0)
    return numpy.array(out)


def fir_after_history(x, stage):
    """The block converters' FIR: eight zeros of history in front, as many blocks as fit."""
    return fir(numpy.r_[numpy.zeros(8), x], stage)


CONVERTERS = {
    # name: (input rate, output rate, rates inside, model)
    'plain_down2': (16000, 8000, [], lambda x: down2(x, PLAIN_A, PLAIN_B)),
    'plain_up2': (8000, 16000, [], lambda x: up2(x, PLAIN_A, PLAIN_B)),
    'fast_down2': (16000, 8000, [], lambda x: down2(x, FAST_A, FAST_B, 1.0)),
    'fast_down2_q15': (16000, 8000, [], lambda x: down2(x, FAST_A, FAST_B)),
    'fast_up2': (8000, 16000, [], lambda x: up2(x, FAST_A, FAST_B)),
    'fast_up2_q15': (8000, 16000, [], lambda x: up2(x, FAST_A, FAST_B)),
    'lowpass2': (16000, 16000, [], lowpass2),
    '22_16': (22000, 16000, [44000, 32000],
              lambda x: down2(fir_after_history(up2(x, FAST_A, FAST_B), FIR_11_8), FAST_A, FAST_B)),
    '16_22': (16000, 22000, [32000], lambda x: fir_after_history(up2(x, FAST_A, FAST_B), FIR_16_11)),
    '22_8': (22000, 8000, [16000], lambda x: down2(fir_after_history(lowpass2(x), FIR_11_8), FAST_A, FAST_B)),
    '8_22': (8000, 22000, [16000, 11000],
             lambda x: up2(fir_after_history(up2(x, FAST_A, FAST_B), FIR_16_11), FAST_A, FAST_B)),
    '48_16': (48000, 16000, [32000], lambda x: down2(fir_after_history(lowpass2(x), FIR_3_2), FAST_A, FAST_B)),
    '16_48': (16000, 48000, [32000, 24000],
              lambda x: up2(fir_after_history(up2(x, FAST_A, FAST_B), FIR_4_3), FAST_A, FAST_B)),
    'to16_8': (8000, 16000, [], lambda x: up2(x, PLAIN_A, PLAIN_B)),
    'to16_11': (11000, 16000, [22000], lambda x: fir(up2(x, PLAIN_A, PLAIN_B), FIR_11_8)),
    'to16_12': (12000, 16000, [24000], lambda x: fir(up2(x, PLAIN_A, PLAIN_B), FIR_3_2)),
    'to16_16': (16000, 16000, [], lambda x: x),
    'to16_22': (22000, 16000, [], lambda x: fir(x, FIR_11_8)),
    'to16_24': (24000, 16000, [], lambda x: fir(x, FIR_3_2)),
    'to16_32': (32000, 16000, [], lambda x: down2(x, PLAIN_A, PLAIN_B)),
    'to16_44': (44000, 16000, [22000], lambda x: fir(down2(x, PLAIN_A, PLAIN_B), FIR_11_8)),
    'to16_48': (48000, 16000, [24000], lambda x: fir(down2(x, PLAIN_A, PLAIN_B), FIR_3_2)),
}

TONE_AMPLITUDE = 16384
TONES = 11
SECONDS = 0.2
SKIP_SECONDS = 0.05
FIT_SECONDS = 0.1
MIN_SPACING_HZ = 60.0


def tone(freq, rate, count):
    n = numpy.arange(count)
    return numpy.round(TONE_AMPLITUDE * numpy.sin(2 * math.pi * freq * n / rate))


def fold(freq, rate):
    freq = math.fmod(abs(freq), rate)
    return rate - freq if freq > rate / 2 else freq


def components(freq, rate_in, rate_out, inside):
    """Output frequencies a tone can reach: folds of k base +- f, base the rates' common divisor."""
    base = 0
    for r in [rate_in, rate_out] + inside:
        base = math.gcd(base, r)
    top = max([rate_in, rate_out] + inside)
    found = set()
    for k in range(0, top // base + 1):
        for f in (k * base + freq, k * base - freq):
            g = fold(f, rate_out)
            if 30.0 < g < rate_out / 2 - 30.0:
                found.add(round(g, 6))
    return sorted(found)


def well_spaced(freqs):
    return all(b - a >= MIN_SPACING_HZ for a, b in zip(freqs, freqs[1:]))


def fit_amplitudes(y, freqs, rate):
    n = numpy.arange(len(y))
    cols = [numpy.ones(len(y))]
    for f in freqs:
        cols += [numpy.cos(2 * math.pi * f * n / rate), numpy.sin(2 * math.pi * f * n / rate)]
    coef = numpy.linalg.lstsq(numpy.column_stack(cols), y, rcond=None)[0]
    return [math.hypot(coef[1 + 2 * i], coef[2 + 2 * i]) for i in range(len(freqs))]


def write_converters():
    w = Writer('converters.txt',
               'Floating-point models of the converters (gen_vectors.py): for each converter and tone the\n'
               'input is round(%d sin(2 pi f n / rate_in)), n = 0 .. %.2f s; %.2f s of output from %.2f s on\n'
               'is fitted jointly (DC and a sine per frequency, least squares) at every frequency the tone can\n'
               'reach in the output band. Vector <converter>_<i>: f_in, then pairs of output frequency and\n'
               'amplitude.' % (TONE_AMPLITUDE, SECONDS, FIT_SECONDS, SKIP_SECONDS))
    for name, (rate_in, rate_out, inside, model) in sorted(CONVERTERS.items()):
        index = 0
        for i in range(TONES):
            freq = (i + 0.37) / TONES * rate_in / 2
            freqs = components(freq, rate_in, rate_out, inside)
            while not well_spaced(freqs):
                freq += 7.3
                freqs = components(freq, rate_in, rate_out, inside)
            y = model(tone(freq, rate_in, int(SECONDS * rate_in)))
            skip = int(SKIP_SECONDS * rate_out)
            amps = fit_amplitudes(y[skip:skip + int(FIT_SECONDS * rate_out)], freqs, rate_out)
            values = [freq]
            for f, a in zip(freqs, amps):
                values += [f, a]
            w.vector('%s_%d' % (name, index), values, '%.6f')
            index += 1
    w.close()


def main():
    write_fft()
    write_filters()
    write_lpc()
    write_converters()


if __name__ == '__main__':
    main()
