#!/usr/bin/env python3
"""Writes a valid H.263 picture with coded macroblocks, for the tests of the macroblock walk and
of the RFC 2190 mode B packetiser, and says where every macroblock ends.

The variable-length codes are typed from ITU-T H.263 (Tables 7, 8, 12, 13, 14 and 16 of the
1998 text) in the notation printed there; each table is checked to be prefix-free on load.

Usage: h263_picture.py key=value ...
  format=2          source format 1-5
  inter=0           1 for a P picture (COD bits, inter macroblocks, motion vector differences)
  quant=10          PQUANT
  cpm=0             1 sets CPM (PSBI and GSBI follow)
  psupp=0           0-2 PSUPP bytes after PEI
  gobs=             comma list of GOB numbers that get a GOB header, e.g. 1,2,3
  events=2          coefficient events per coded block
  heavy=            GOB entry whose blocks carry 'heavyevents' events each
  heavyevents=30
  big=              index of one macroblock whose blocks carry 63 escape-coded events
  seed=1

Output: the picture in hex on the first line, then one line per macroblock:
  mb <entry> <end bit counted from the first byte of its GOB entry> <horizontal MVD> <vertical MVD>
"""
import random
import sys

# (MB type, CBPC) -> code; type None is stuffing.
MCBPC_I = [(3, 0, "1"), (3, 1, "001"), (3, 2, "010"), (3, 3, "011"), (4, 0, "0001"), (4, 1, "0000 01"),
           (4, 2, "0000 10"), (4, 3, "0000 11"), (None, 0, "0000 0000 1")]
MCBPC_P = [(0, 0, "1"), (0, 1, "0011"), (0, 2, "0010"), (0, 3, "0001 01"), (1, 0, "011"), (1, 1, "0000 111"),
           (1, 2, "0000 110"), (1, 3, "0000 0010 1"), (2, 0, "010"), (2, 1, "0000 101"), (2, 2, "0000 100"),
           (2, 3, "0000 0101"), (3, 0, "0001 1"), (3, 1, "0000 0100"), (3, 2, "0000 0011"), (3, 3, "0000 011"),
           (4, 0, "0001 00"), (4, 1, "0000 0010 0"), (4, 2, "0000 0001 1"), (4, 3, "0000 0001 0"),
           (None, 0, "0000 0000 1"), (5, 0, "0000 0000 010"), (5, 1, "0000 0000 0110 0"),
           (5, 2, "0000 0000 0111 0"), (5, 3, "0000 0000 0111 1")]
# CBPY of intra macroblocks, indexed by the pattern; inter macroblocks code 15 - pattern.
CBPY = ["0011", "0010 1", "0010 0", "1001", "0001 1", "0111", "0000 10", "1011", "0001 0", "0000 11", "0101",
        "1010", "0100", "1000", "0110", "11"]
# MVD magnitude in half pixels -> code without the sign bit (0 positive, 1 negative).
MVD_MAGNITUDE = ["1", "01", "001", "0001", "0000 11", "0000 101", "0000 100", "0000 011", "0000 0101 1",
                 "0000 0101 0", "0000 0100 1", "0000 0100 01", "0000 0100 00", "0000 0011 11", "0000 0011 10",
                 "0000 0011 01", "0000 0011 00", "0000 0010 11", "0000 0010 10", "0000 0010 01", "0000 0010 00",
                 "0000 0001 11", "0000 0001 10", "0000 0001 01", "0000 0001 00", "0000 0000 111",
                 "0000 0000 110", "0000 0000 101", "0000 0000 100", "0000 0000 011", "0000 0000 010",
                 "0000 0000 0011", "0000 0000 0010"]
# (LAST, RUN, |LEVEL|, code without the sign bit)
TCOEF = [
    (0, 0, 1, "10"), (0, 0, 2, "1111"), (0, 0, 3, "0101 01"), (0, 0, 4, "0010 111"), (0, 0, 5, "0001 1111"),
    (0, 0, 6, "0001 0010 1"), (0, 0, 7, "0001 0010 0"), (0, 0, 8, "0000 1000 01"), (0, 0, 9, "0000 1000 00"),
    (0, 0, 10, "0000 0000 111"), (0, 0, 11, "0000 0000 110"), (0, 0, 12, "0000 0100 000"), (0, 1, 1, "110"),
    (0, 1, 2, "0101 00"), (0, 1, 3, "0001 1110"), (0, 1, 4, "0000 0011 11"), (0, 1, 5, "0000 0100 001"),
    (0, 1, 6, "0000 0101 0000"), (0, 2, 1, "1110"), (0, 2, 2, "0001 1101"), (0, 2, 3, "0000 0011 10"),
    (0, 2, 4, "0000 0101 0001"), (0, 3, 1, "0110 1"), (0, 3, 2, "0001 0001 1"), (0, 3, 3, "0000 0011 01"),
    (0, 4, 1, "0110 0"), (0, 4, 2, "0001 0001 0"), (0, 4, 3, "0000 0101 0010"), (0, 5, 1, "0101 1"),
    (0, 5, 2, "0000 0011 00"), (0, 5, 3, "0000 0101 0011"), (0, 6, 1, "0100 11"), (0, 6, 2, "0000 0010 11"),
    (0, 6, 3, "0000 0101 0100"), (0, 7, 1, "0100 10"), (0, 7, 2, "0000 0010 10"), (0, 8, 1, "0100 01"),
    (0, 8, 2, "0000 0010 01"), (0, 9, 1, "0100 00"), (0, 9, 2, "0000 0010 00"), (0, 10, 1, "0010 110"),
    (0, 10, 2, "0000 0101 0101"), (0, 11, 1, "0010 101"), (0, 12, 1, "0010 100"), (0, 13, 1, "0001 1100"),
    (0, 14, 1, "0001 1011"), (0, 15, 1, "0001 0000 1"), (0, 16, 1, "0001 0000 0"), (0, 17, 1, "0000 1111 1"),
    (0, 18, 1, "0000 1111 0"), (0, 19, 1, "0000 1110 1"), (0, 20, 1, "0000 1110 0"), (0, 21, 1, "0000 1101 1"),
    (0, 22, 1, "0000 1101 0"), (0, 23, 1, "0000 0100 010"), (0, 24, 1, "0000 0100 011"),
    (0, 25, 1, "0000 0101 0110"), (0, 26, 1, "0000 0101 0111"), (1, 0, 1, "0111"), (1, 0, 2, "0000 1100 1"),
    (1, 0, 3, "0000 0000 101"), (1, 1, 1, "0011 11"), (1, 1, 2, "0000 0000 100"), (1, 2, 1, "0011 10"),
    (1, 3, 1, "0011 01"), (1, 4, 1, "0011 00"), (1, 5, 1, "0010 011"), (1, 6, 1, "0010 010"),
    (1, 7, 1, "0010 001"), (1, 8, 1, "0010 000"), (1, 9, 1, "0001 1010"), (1, 10, 1, "0001 1001"),
    (1, 11, 1, "0001 1000"), (1, 12, 1, "0001 0111"), (1, 13, 1, "0001 0110"), (1, 14, 1, "0001 0101"),
    (1, 15, 1, "0001 0100"), (1, 16, 1, "0001 0011"), (1, 17, 1, "0000 1100 0"), (1, 18, 1, "0000 1011 1"),
    (1, 19, 1, "0000 1011 0"), (1, 20, 1, "0000 1010 1"), (1, 21, 1, "0000 1010 0"), (1, 22, 1, "0000 1001 1"),
    (1, 23, 1, "0000 1001 0"), (1, 24, 1, "0000 1000 1"), (1, 25, 1, "0000 0001 11"), (1, 26, 1, "0000 0001 10"),
    (1, 27, 1, "0000 0001 01"), (1, 28, 1, "0000 0001 00"), (1, 29, 1, "0000 0100 100"),
    (1, 30, 1, "0000 0100 101"), (1, 31, 1, "0000 0100 110"), (1, 32, 1, "0000 0100 111"),
    (1, 33, 1, "0000 0101 1000"), (1, 34, 1, "0000 0101 1001"), (1, 35, 1, "0000 0101 1010"),
    (1, 36, 1, "0000 0101 1011"), (1, 37, 1, "0000 0101 1100"), (1, 38, 1, "0000 0101 1101"),
    (1, 39, 1, "0000 0101 1110"), (1, 40, 1, "0000 0101 1111")]
ESCAPE = "0000 011"

MBS = {1: (48, 8), 2: (99, 11), 3: (396, 22), 4: (1584, 88), 5: (6336, 352)}


def bits(code):
    return code.replace(" ", "")


def check_prefix_free(name, codes):
    codes = [bits(c) for c in codes]
    for i, a in enumerate(codes):
        for j, b in enumerate(codes):
            if i != j and b.startswith(a):
                raise SystemExit("%s: %s is a prefix of %s" % (name, a, b))


def mvd_codes():
    """Half-pixel value -32..31 -> code, as H.263 lists them (value and value +/-64 share one)."""
    out = {}
    for v in range(-32, 32):
        if v == 0:
            out[v] = "1"
        else:
            out[v] = bits(MVD_MAGNITUDE[abs(v)]) + ("0" if v > 0 else "1")
    return out


check_prefix_free("MCBPC I", [e[2] for e in MCBPC_I])
check_prefix_free("MCBPC P", [e[2] for e in MCBPC_P])
check_prefix_free("CBPY", CBPY)
check_prefix_free("MVD", list(mvd_codes().values()))
check_prefix_free("TCOEF", [e[3] for e in TCOEF] + [ESCAPE])


class Writer:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def code(self, code):
        self.bits.extend(int(c) for c in bits(code))

    def bytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


class Picture:
    def __init__(self, args):
        self.fmt = int(args.get("format", 2))
        self.inter = args.get("inter", "0") == "1"
        self.quant = int(args.get("quant", 10))
        self.cpm = args.get("cpm", "0") == "1"
        self.psupp = int(args.get("psupp", 0))
        self.gobs = [int(g) for g in args.get("gobs", "").split(",") if g]
        self.events = int(args.get("events", 2))
        self.heavy = int(args["heavy"]) if args.get("heavy") else -1
        self.heavy_events = int(args.get("heavyevents", 30))
        self.big = int(args["big"]) if args.get("big") else -1
        self.rng = random.Random(int(args.get("seed", 1)))
        self.w = Writer()
        self.starts = []  # GOB start codes placed, in bits
        self.mbs = []
        # rotating picks, so that every code of every table is used somewhere
        self.next_coef = 0
        self.next_last = 0
        self.next_mcbpc = 0
        self.next_cbpy = 0
        self.next_mvd = 0

    def header(self):
        w = self.w
        w.put(0x20, 22)  # PSC
        w.put(0x35, 8)  # TR
        w.put(0b10, 2)
        w.put(0, 3)  # split screen, document camera, freeze release
        w.put(self.fmt, 3)
        w.put(1 if self.inter else 0, 1)
        w.put(0, 1)  # UMV
        w.put(0, 1)  # SAC
        w.put(1 if self.inter else 0, 1)  # AP: four motion vectors may be coded
        w.put(0, 1)  # PB
        w.put(self.quant, 5)
        w.put(1 if self.cpm else 0, 1)
        if self.cpm:
            w.put(2, 2)  # PSBI
        for n in range(self.psupp):
            w.put(1, 1)
            w.put(0xA5 + n, 8)
        w.put(0, 1)

    def gob_header(self, gn):
        self.starts.append(len(self.w.bits))
        self.w.put(1, 17)
        self.w.put(gn, 5)
        if self.cpm:
            self.w.put(1, 2)  # GSBI
        self.w.put(0, 2)  # GFID
        self.w.put(12, 5)  # GQUANT

    def coefficients(self, count, intra, big):
        """Events of one coded block; the last carries LAST."""
        limit = 63 if intra else 64
        pos = 0
        for n in range(count):
            last = n == count - 1
            if big:
                run = 0
                code = None
            else:
                pool = [e for e in TCOEF if e[0] == (1 if last else 0)]
                counter = "next_last" if last else "next_coef"
                start = getattr(self, counter)
                code = None
                for k in range(len(pool)):
                    e = pool[(start + k) % len(pool)]
                    if pos + e[1] + 1 <= limit - (count - 1 - n):
                        code = e
                        setattr(self, counter, start + k + 1)
                        break
                if code is None:
                    code = pool[0]
                run = code[1]
            if code is None or (self.rng.random() < 0.05 and pos + 3 <= limit - (count - 1 - n)):
                run = 0 if big else 2
                level = self.rng.choice([-100, -40, 3, 17, 60, 127])
                self.w.code(ESCAPE)
                self.w.put(1 if last else 0, 1)
                self.w.put(run, 6)
                self.w.put(level & 0xFF, 8)
            else:
                self.w.code(code[3])
                self.w.put(self.rng.randint(0, 1), 1)
            pos += run + 1
            if pos > limit:
                raise SystemExit("block overflows its coefficients")

    def macroblock(self, index, entry_heavy):
        w = self.w
        big = index == self.big
        events = 63 if big else (self.heavy_events if entry_heavy else self.events)
        hmvd = vmvd = 0
        if self.inter:
            if not big and index % 7 == 3:
                w.put(1, 1)  # COD: not coded
                return 0, 0
            w.put(0, 1)
            if index % 11 == 5:
                w.code(MCBPC_P[20][2])  # stuffing, then COD again
                w.put(0, 1)
            entries = [e for e in MCBPC_P if e[0] is not None]
            mbtype, cbpc, code = entries[self.next_mcbpc % len(entries)]
            self.next_mcbpc += 1
        else:
            if index % 13 == 6:
                w.code(MCBPC_I[8][2])
            entries = MCBPC_I[:8]
            mbtype, cbpc, code = entries[self.next_mcbpc % len(entries)]
            self.next_mcbpc += 1
        if big:
            cbpc = 3
            code = [e for e in (MCBPC_P if self.inter else MCBPC_I) if e[0] == mbtype and e[1] == 3][0][2]
        w.code(code)
        intra = mbtype in (3, 4)
        cbpy = 15 if big else self.next_cbpy % 16
        self.next_cbpy += 1
        w.code(CBPY[cbpy if intra else 15 - cbpy])
        if mbtype in (1, 4, 5):
            w.put(self.rng.randint(0, 3), 2)  # DQUANT
        if self.inter and mbtype in (0, 1, 2, 5):
            codes = mvd_codes()
            pairs = 4 if mbtype in (2, 5) else 1
            for p in range(pairs):
                h = (self.next_mvd % 64) - 32
                v = ((self.next_mvd * 37 + 11) % 64) - 32
                self.next_mvd += 1
                w.code(codes[h])
                w.code(codes[v])
                if p == 0:
                    hmvd, vmvd = h, v
        pattern = (cbpy << 2) | cbpc
        for block in range(6):
            if intra:
                w.put(self.rng.choice([0x01, 0x3C, 0x55, 0x7F, 0x81, 0xFF]), 8)  # INTRADC
            if pattern & (0x20 >> block):
                self.coefficients(events, intra, big)
        return hmvd, vmvd

    def build(self):
        total, per_gob = MBS[self.fmt]
        self.header()
        rows = total // per_gob
        entry = 0
        entry_start_byte = 0
        for row in range(rows):
            if row in self.gobs:
                self.gob_header(row)
                entry += 1
                entry_start_byte = self.starts[-1] // 8
            for k in range(per_gob):
                index = row * per_gob + k
                h, v = self.macroblock(index, entry == self.heavy)
                self.mbs.append((entry, len(self.w.bits) - entry_start_byte * 8, h, v))
        data = self.w.bytes()
        self.check_no_emulation(data)
        return data

    def check_no_emulation(self, data):
        """16 zero bits then a one only where a start code was placed."""
        s = "".join(format(b, "08b") for b in data)
        placed = set([0] + self.starts)
        at = s.find("0" * 16 + "1")
        while at != -1:
            first = at
            while first > 0 and s[first - 1] == "0":
                first -= 1
            if at not in placed and not (len(s) - (at + 17) < 8 and at >= len(self.w.bits) - 16):
                raise SystemExit("start code emulated at bit %d" % at)
            at = s.find("0" * 16 + "1", at + 1)


def main():
    args = dict(a.split("=", 1) for a in sys.argv[1:])
    pic = Picture(args)
    data = pic.build()
    print(data.hex())
    for entry, end, h, v in pic.mbs:
        print("mb %d %d %d %d" % (entry, end, h, v))


if __name__ == "__main__":
    main()
