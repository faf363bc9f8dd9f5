#!/usr/bin/python3
"""WAV fixtures written by Python's wave module and sox, and the checks of what the engine
writes: read back by wave, tones measured by numpy.

  make DIR           writes the fixtures, prints one line per file: name rate linear(0/1)
  analyse FILE...    raw 16 kHz 16-bit PCM: peak frequency, FFT bin width, SNR in dB, a line each
  wave FILE          channels sample-width rate frames of a WAV file (sox for G.711)
  wavtone FILE       a WAV file's tone (16-bit mono): peak frequency, bin width, SNR in dB
"""
import os
import struct
import subprocess
import sys
import wave

import numpy as np

TONE_HZ = 1000.0
SECONDS = 0.5


def tone(rate, channels, amplitude):
    t = np.arange(int(rate * SECONDS)) / rate
    x = amplitude * np.sin(2 * np.pi * TONE_HZ * t)
    return np.repeat(x[:, None], channels, axis=1)


def with_odd_chunks(data):
    """The file with an odd-sized LIST chunk before "fmt " and one before "data", and an
    18-byte "fmt " chunk."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    chunks = []
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        chunks.append((cid, body))
        pos += 8 + size + (size & 1)
    out = b""
    odd = b"LIST" + struct.pack("<I", 5) + b"INFOx" + b"\0"
    for cid, body in chunks:
        if cid == b"fmt ":
            out += odd
            if len(body) == 16:
                body += b"\0\0"
        if cid == b"data":
            out += b"junk" + struct.pack("<I", 3) + b"abc" + b"\0"
        out += cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")
    return b"RIFF" + struct.pack("<I", 4 + len(out)) + b"WAVE" + out


def write_linear(path, rate, channels, width):
    x = tone(rate, channels, 0.9)
    if width == 1:
        frames = np.clip(np.round(x * 127 + 128), 0, 255).astype(np.uint8).tobytes()
    else:
        frames = np.clip(np.round(x * 32767), -32768, 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(with_odd_chunks(data))


def write_g711(path, rate, channels, encoding):
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-e", encoding, path,
                    "synth", str(SECONDS), "sine", str(TONE_HZ), "vol", "0.9"], check=True)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(with_odd_chunks(data))


def make(directory):
    for rate in (8000, 11025, 16000, 22050, 44100, 48000):
        for channels in (1, 2):
            for width in (1, 2):
                name = "lin_%d_%d_%d.wav" % (rate, channels, width * 8)
                write_linear(os.path.join(directory, name), rate, channels, width)
                print(name, rate, 1)
    for encoding, short in (("a-law", "alaw"), ("u-law", "ulaw")):
        for rate in (8000, 16000):
            for channels in (1, 2):
                name = "%s_%d_%d.wav" % (short, rate, channels)
                write_g711(os.path.join(directory, name), rate, channels, encoding)
                print(name, rate, 0)


def measure(x, rate=16000):
    n = 4096
    x = x[len(x) - n:] if len(x) >= n else np.pad(x, (0, n - len(x)))
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n))) ** 2
    peak = int(np.argmax(spectrum[1:])) + 1
    band = spectrum[max(peak - 4, 0):peak + 5].sum()
    rest = spectrum.sum() - band
    snr = 10 * np.log10(band / max(rest, 1e-12))
    # The peak between bins, from a parabola through the log spectrum around it.
    a, b, c = np.log(spectrum[peak - 1:peak + 2] + 1e-12)
    offset = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
    print("%.2f %.3f %.2f" % ((peak + offset) * rate / n, rate / n, snr))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "analyse":
        for path in sys.argv[2:]:
            measure(np.fromfile(path, dtype="<i2").astype(float))
    elif sys.argv[1] == "wave":
        try:
            with wave.open(sys.argv[2], "rb") as w:
                print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
        except wave.Error:
            # wave reads linear PCM only: sox reads the G.711 codings.
            info = [subprocess.run(["soxi", flag, sys.argv[2]], check=True, capture_output=True,
                                   text=True).stdout.strip() for flag in ("-c", "-b", "-r", "-s")]
            print(info[0], int(info[1]) // 8, info[2], info[3])
    elif sys.argv[1] == "wavtone":
        with wave.open(sys.argv[2], "rb") as w:
            rate = w.getframerate()
            x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
        measure(x, rate)


if __name__ == "__main__":
    main()
