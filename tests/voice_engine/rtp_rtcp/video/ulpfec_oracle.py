#!/usr/bin/env python3
"""A plain reading of RFC 5109 (ULPFEC, one protection level) to check the codec against.

  ulpfec_oracle.py generate MASK PKT...           the FEC payload (FEC header, level 0 header, XOR
                                                  block) protecting the packets under the 16-bit mask
  ulpfec_oracle.py recover SSRC SEQ FEC PKT...    the missing packet SEQ rebuilt from the FEC payload
                                                  and the other protected packets (RFC 5109 section 10.2)
Packets and results are hex strings.
"""
import sys


def xor_into(acc, data):
    if len(acc) < len(data):
        acc.extend(bytes(len(data) - len(acc)))
    for i, b in enumerate(data):
        acc[i] ^= b


def generate(mask, packets):
    # Section 7.3: the bit strings are XORed; section 7.4: the level 0 header.
    covered = [p for n, p in enumerate(packets) if mask & (0x8000 >> n)]
    bits = bytearray(8)
    block = bytearray()
    for p in covered:
        xor_into(bits, p[0:2] + p[4:8] + (len(p) - 12).to_bytes(2, 'big'))
        xor_into(block, p[12:])
    header = bytearray(10)
    header[0] = bits[0] & 0x3F  # E = 0, L = 0
    header[1] = bits[1]
    header[2:4] = packets[0][2:4]  # SN base: the lowest sequence number
    header[4:8] = bits[2:6]
    header[8:10] = bits[6:8]
    level0 = len(block).to_bytes(2, 'big') + mask.to_bytes(2, 'big')
    return bytes(header) + level0 + bytes(block)


def recover(ssrc, seq, fec, others):
    # Section 10.2: XOR the FEC bit string with the others', then the payloads.
    bits = bytearray(fec[0:2] + fec[4:8] + fec[8:10])
    protection = int.from_bytes(fec[10:12], 'big')
    block = bytearray(fec[14:14 + protection])
    for p in others:
        xor_into(bits, p[0:2] + p[4:8] + (len(p) - 12).to_bytes(2, 'big'))
        xor_into(block, p[12:])
    length = int.from_bytes(bits[6:8], 'big')
    out = bytearray(12 + length)
    out[0] = 0x80 | (bits[0] & 0x3F)
    out[1] = bits[1]
    out[2:4] = seq.to_bytes(2, 'big')
    out[4:8] = bits[2:6]
    out[8:12] = ssrc.to_bytes(4, 'big')
    out[12:] = block[:length] + bytes(max(0, length - len(block)))
    return bytes(out)


def main():
    if sys.argv[1] == 'generate':
        print(generate(int(sys.argv[2], 0), [bytes.fromhex(a) for a in sys.argv[3:]]).hex())
    else:
        print(recover(int(sys.argv[2], 0), int(sys.argv[3], 0), bytes.fromhex(sys.argv[4]),
                      [bytes.fromhex(a) for a in sys.argv[5:]]).hex())


if __name__ == '__main__':
    main()
