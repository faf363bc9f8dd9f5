#!/usr/bin/python3
"""Model of the mobile echo control with an all-zero far end, integer for integer: the near block
passed through during startup (a constant reported delay), then the 80-sample frames cut into
64-sample blocks, the square-root-Hanning window with the block's scaling shift, the signal
library's rounded fixed-point FFT, every gain 1 and no comfort noise, the block-floating-point
inverse FFT, overlap-add with saturation, and the output FIFO stuffed up to a frame.

aecm_model.py RATE DELAY_MS IN.raw OUT.raw"""
import math
import sys

import numpy

SIN1024 = numpy.array([int(round(32767 * math.sin(2 * math.pi * i / 1024))) for i in range(1024)], dtype=numpy.int64)
SQRT_HANNING = numpy.array([
    0, 399, 798, 1196, 1594, 1990, 2386, 2780, 3172, 3562, 3951, 4337, 4720, 5101, 5478, 5853, 6224,
    6591, 6954, 7313, 7668, 8019, 8364, 8705, 9040, 9370, 9695, 10013, 10326, 10633, 10933, 11227,
    11514, 11795, 12068, 12335, 12594, 12845, 13089, 13325, 13553, 13773, 13985, 14189, 14384, 14571,
    14749, 14918, 15079, 15231, 15373, 15506, 15631, 15746, 15851, 15947, 16034, 16111, 16179, 16237,
    16286, 16325, 16354, 16373, 16384], dtype=numpy.int64)
BLOCK, FRAME, ORDER, N = 64, 80, 7, 128
FIFO = 144
# Previous block by w[k], current block by w[64 - k].
WINDOW = numpy.concatenate((SQRT_HANNING[:BLOCK], SQRT_HANNING[BLOCK:0:-1]))
REVERSED = numpy.array([int(format(i, '07b')[::-1], 2) for i in range(N)])


def low16(v):
    return ((v + 32768) & 0xffff) - 32768


def sat16(v):
    return numpy.clip(v, -32768, 32767)


def s_norm(v):
    # Left shifts that keep a non-negative 16-bit value normalised; 0 for 0.
    return 0 if v == 0 else 15 - int(v).bit_length()


def shift(v, s):
    return v << s if s >= 0 else v >> -s


def stage_tables():
    """Per stage: the top and bottom index of every butterfly and its twiddle (cos, sin)."""
    tables = []
    for stage in range(ORDER):
        half = 1 << stage
        top = numpy.arange(N).reshape(-1, 2 * half)[:, :half].ravel()
        index = (top % (2 * half)) << (9 - stage)
        tables.append((top, top + half, SIN1024[index + 256], SIN1024[index]))
    return tables


STAGES = stage_tables()


def fft(data, inverse):
    """In place on bit-reversed data (rows real and imaginary), rounded butterflies; the forward
    transform halves every stage, the inverse shifts each stage by its block-floating-point
    exponent, which it returns."""
    exponent = 0
    for top, bottom, c, sn in STAGES:
        if inverse:
            peak = numpy.abs(data).max()
            s = 0 if peak < 13574 else (1 if peak < 27147 else 2)
            exponent += s
        else:
            s = 1
            sn = -sn
        re, im = data[0, bottom], data[1, bottom]
        tq14 = (numpy.stack((c * re - sn * im, c * im + sn * re)) + 1) >> 1
        a = data[:, top] * 16384 + (8192 << s)
        data[:, top] = low16((a + tq14) >> (14 + s))
        data[:, bottom] = low16((a - tq14) >> (14 + s))
    return exponent


class Core:
    def __init__(self):
        self.near = numpy.zeros(2 * BLOCK, dtype=numpy.int64)
        self.overlap = numpy.zeros(BLOCK, dtype=numpy.int64)
        self.far_fill = 0
        self.near_fifo = []
        # Output ring: stuffing moves the read position back over what was read before.
        self.out_store = [0] * FIFO
        self.out_read = 0
        self.out_fill = 0

    def block(self, x):
        self.near[BLOCK:] = x
        q = s_norm(min(32767, int(numpy.abs(self.near).max())))
        frame = ((self.near << q) * WINDOW) >> 14
        data = numpy.zeros((2, N), dtype=numpy.int64)
        data[0] = frame[REVERSED]
        fft(data, False)
        re, im = data[0], data[1]
        # Every gain is 1: (re x 16384 + 8192) >> 14 gives re back; the comfort noise is 0.
        neg_im = sat16(-im[:BLOCK + 1])
        spectrum = numpy.zeros((2, N), dtype=numpy.int64)
        spectrum[0] = re
        spectrum[1, :BLOCK + 1] = sat16(-neg_im)
        spectrum[1, 0] = spectrum[1, BLOCK] = 0
        k = numpy.arange(1, BLOCK)
        spectrum[0, N - k] = re[k]
        spectrum[1, N - k] = neg_im[k]
        data = spectrum[:, REVERSED]
        s = fft(data, True) - q
        re = data[0]
        out = sat16(shift((SQRT_HANNING[:BLOCK] * re[:BLOCK] + 8192) >> 14, s) + self.overlap)
        self.overlap = sat16(shift((SQRT_HANNING[BLOCK:0:-1] * re[BLOCK:]) >> 14, s))
        self.near[:BLOCK] = self.near[BLOCK:]
        return out

    def frame(self, x):
        self.far_fill += FRAME
        self.near_fifo.extend(x)
        while self.far_fill >= BLOCK:
            self.far_fill -= BLOCK
            y = self.block(numpy.array(self.near_fifo[:BLOCK], dtype=numpy.int64))
            del self.near_fifo[:BLOCK]
            for v in y:
                self.out_store[(self.out_read + self.out_fill) % FIFO] = int(v)
                self.out_fill += 1
        if self.out_fill < FRAME:
            self.out_read = (self.out_read - (FRAME - self.out_fill)) % FIFO
            self.out_fill = FRAME
        out = [self.out_store[(self.out_read + i) % FIFO] for i in range(FRAME)]
        self.out_read = (self.out_read + FRAME) % FIFO
        self.out_fill -= FRAME
        return out


def startup_blocks(rate, delay_ms):
    """Capture blocks passed through: six steady delays fix the far-buffer target, then the
    buffer, filled by one far block per capture block, must reach it."""
    m = rate // 8000
    d = min(500, max(0, delay_ms)) + 10
    target = min(50, 6 * d * m * 3 // (6 * 40))
    blocks = 6
    while target > min(4000, blocks * FRAME * m) // FRAME:
        blocks += 1
    return blocks


def main():
    rate, delay_ms = int(sys.argv[1]), int(sys.argv[2])
    samples = [int(v) for v in numpy.fromfile(sys.argv[3], dtype='<i2')]
    block = rate // 100
    passed = startup_blocks(rate, delay_ms)
    core, out = Core(), []
    for b, start in enumerate(range(0, len(samples) - block + 1, block)):
        x = samples[start:start + block]
        if b < passed:
            out.extend(x)
        else:
            for f in range(0, block, FRAME):
                out.extend(core.frame(x[f:f + FRAME]))
    numpy.array(out, dtype='<i2').tofile(sys.argv[4])


if __name__ == '__main__':
    main()
