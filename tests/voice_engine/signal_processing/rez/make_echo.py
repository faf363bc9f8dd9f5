#!/usr/bin/python3
"""Writes a loudspeaker signal and the microphone signal of a synthetic room for the echo tests
and benchmarks.

make_echo.py OUTDIR RATE FAR.raw NEAR.raw ECHO_MS RT60_MS LAYOUT SEED

The room impulse response is exponentially decaying Gaussian noise (numpy, seeded) with the
given RT60, its direct path ECHO_MS after the loudspeaker sample, scaled to unit energy gain (a
hands-free echo as loud as the loudspeaker signal). The microphone takes the echo, a second voice (NEAR.raw) and white noise
at -55 dBFS. LAYOUT "split": 10 s, the far voice for its first 7 s, the near voice alone from
7.5 s; LAYOUT "double": 10 s, the far voice throughout (repeated) and the near voice from 3 s to
7 s (double talk); LAYOUT "moved": 10 s, the far voice throughout and no near voice, the echo
60 ms later from 3 s on (an echo path whose delay changes); LAYOUT "sooner": as "moved", the echo
30 ms sooner from 3 s on (a sound server that skipped its playout). Files are 16-bit little-endian mono raw: OUTDIR/far.raw, OUTDIR/mic.raw,
OUTDIR/echo.raw (echo alone) and OUTDIR/near.raw (near voice and noise, no echo)."""
import os
import sys

import numpy


def read(path):
    return numpy.fromfile(path, dtype='<i2').astype(numpy.float64)


def write(path, x):
    numpy.clip(numpy.round(x), -32768, 32767).astype('<i2').tofile(path)


def room(rate, echo_ms, rt60_ms, rng):
    delay = int(rate * echo_ms / 1000)
    length = int(rate * rt60_ms / 1000 * 1.2)
    t = numpy.arange(length) / rate
    tail = rng.standard_normal(length) * numpy.exp(-6.91 * t / (rt60_ms / 1000.0))
    tail[0] = 3.0 * numpy.abs(tail).max()
    h = numpy.concatenate([numpy.zeros(delay), tail])
    return h / numpy.sqrt(numpy.sum(h * h))


def place(total, voice, start, stop):
    out = numpy.zeros(total)
    span = stop - start
    reps = numpy.tile(voice, span // len(voice) + 1)[:span]
    out[start:stop] = reps
    return out


def main():
    outdir, rate, far_path, near_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    echo_ms, rt60_ms, layout, seed = float(sys.argv[5]), float(sys.argv[6]), sys.argv[7], int(sys.argv[8])
    rng = numpy.random.default_rng(seed)
    total = 10 * rate
    far_voice, near_voice = read(far_path), read(near_path)
    if layout == 'split':
        far = place(total, far_voice[:7 * rate], 0, min(7 * rate, len(far_voice)))
        near = place(total, near_voice, int(7.5 * rate), total)
    else:
        far = place(total, far_voice, 0, total)
        near = place(total, near_voice, 3 * rate, 7 * rate) if layout == 'double' else numpy.zeros(total)
    echo = numpy.convolve(far, room(rate, echo_ms, rt60_ms, rng))[:total]
    if layout in ('moved', 'sooner'):
        # From 3 s on the echo comes back 60 ms later, or 30 ms sooner, through a room of its own.
        moved_ms = echo_ms + 60 if layout == 'moved' else echo_ms - 30
        moved = numpy.convolve(far, room(rate, moved_ms, rt60_ms, rng))[:total]
        echo[3 * rate:] = moved[3 * rate:]
    noise = rng.standard_normal(total) * 32768.0 * 10 ** (-55 / 20.0)
    write(os.path.join(outdir, 'far.raw'), far)
    write(os.path.join(outdir, 'echo.raw'), echo)
    write(os.path.join(outdir, 'near.raw'), near + noise)
    write(os.path.join(outdir, 'mic.raw'), echo + near + noise)


main()
