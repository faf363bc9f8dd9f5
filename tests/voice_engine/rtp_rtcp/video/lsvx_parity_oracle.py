#!/usr/bin/env python3
"""Parity packets of the LSVX packet erasure code, computed the slow way to check the sender.

  lsvx_parity_oracle.py COUNT LENGTH ENTRY...   one hex line per parity packet j < COUNT: the
                                                 first LENGTH bytes of the sum over entries i of
                                                 alpha^(i*j) times entry i (zero-padded)
GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), alpha = 2. Entries are hex.
"""
import sys


def mul(a, b):
    # shift-and-add, reducing by 0x11D as the product grows
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
    return r


def power(n):
    r = 1
    for _ in range(n % 255):
        r = mul(r, 2)
    return r


def main():
    count, length = int(sys.argv[1]), int(sys.argv[2])
    entries = [bytes.fromhex(e) for e in sys.argv[3:]]
    for j in range(count):
        acc = bytearray(length)
        for i, entry in enumerate(entries):
            row = [mul(power(i * j), b) for b in range(256)]
            for k, b in enumerate(entry[:length]):
                acc[k] ^= row[b]
        print(acc.hex())


main()
