#!/usr/bin/python3
"""Writes noisy copies of clean speech for the front-end tests and benchmarks.

make_noisy.py OUTDIR RATE SPEECH.raw [RATE SPEECH.raw ...]

Noises are made by numpy with fixed seeds, as long as the speech: white, pink (1/f power from
20 Hz up) and brown (1/f^2 power from 20 Hz up: leaky integrated white noise) with a 50 Hz hum.
Each is mixed with the speech by sox, without dither so that every run makes the same samples, at
0, 5, 10 and 20 dB SNR, the speech level taken over its active frames (10 ms frames within 30 dB
of the loudest). Files are 16-bit little-endian mono raw: OUTDIR/<speech>_<noise>_<snr>.raw, and
OUTDIR/<speech>_<noise>_noise.raw with the unscaled noise."""
import os
import subprocess
import sys

import numpy

NOISES = ('white', 'pink', 'brown')
SNRS = (0, 5, 10, 20)
NOISE_RMS = 3000.0


def noise(kind, count, rate):
    rng = numpy.random.default_rng({'white': 1, 'pink': 2, 'brown': 3}[kind] * 100000 + rate)
    white = rng.standard_normal(count)
    if kind == 'white':
        out = white
    elif kind == 'pink':
        spectrum = numpy.fft.rfft(white)
        freqs = numpy.maximum(numpy.fft.rfftfreq(count, 1.0 / rate), 20.0)
        out = numpy.fft.irfft(spectrum / numpy.sqrt(freqs), count)
    else:
        # Integrated white noise, leaking below 20 Hz, plus a 50 Hz hum 6 dB below it.
        leak = numpy.exp(-2 * numpy.pi * 20.0 / rate)
        out = numpy.zeros(count)
        acc = 0.0
        for i, w in enumerate(white):
            acc = leak * acc + w
            out[i] = acc
        out -= out.mean()
        out /= numpy.sqrt(numpy.mean(out ** 2))
        t = numpy.arange(count) / rate
        out = out + 0.5 * numpy.sqrt(2) * numpy.sin(2 * numpy.pi * 50 * t)
    out = out / numpy.sqrt(numpy.mean(out ** 2)) * NOISE_RMS
    return numpy.clip(numpy.round(out), -32768, 32767).astype('<i2')


def active_rms(speech, rate):
    frame = rate // 100
    frames = speech[:len(speech) // frame * frame].astype(float).reshape(-1, frame)
    energy = numpy.mean(frames ** 2, axis=1)
    active = energy[energy >= energy.max() * 1e-3]
    return numpy.sqrt(numpy.mean(active))


def main():
    outdir = sys.argv[1]
    args = sys.argv[2:]
    for rate_text, path in zip(args[0::2], args[1::2]):
        rate = int(rate_text)
        speech = numpy.fromfile(path, dtype='<i2')
        stem = os.path.splitext(os.path.basename(path))[0]
        level = active_rms(speech, rate)
        raw = ['-t', 'raw', '-e', 'signed', '-b', '16', '-L', '-c', '1', '-r', str(rate)]
        for kind in NOISES:
            noise_path = os.path.join(outdir, '%s_%s_noise.raw' % (stem, kind))
            noise(kind, len(speech), rate).tofile(noise_path)
            for snr in SNRS:
                volume = level / (NOISE_RMS * 10 ** (snr / 20.0))
                out = os.path.join(outdir, '%s_%s_%d.raw' % (stem, kind, snr))
                subprocess.run(['sox', '-q', '-D', '-m', '-v', '1'] + raw + [path, '-v', '%.6f' % volume] + raw +
                               [noise_path] + raw + [out], check=True)


if __name__ == '__main__':
    main()
