#!/usr/bin/env python3
"""Big-integer model of the zUDI range coder and its logistic curve, written from the algorithm
text: the lower end of the interval is one unbounded integer, so carries need no propagation.
Writes coder_vectors.txt (random streams of histogram and logistic symbols with the bytes the
coder must produce) and curve_vectors.txt (the curve on a grid) beside itself.

Run: python3 tests/data/codecs/zudi/coder_model.py
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
XP = [-327680, -314573, -301466, -288359, -275252, -262144, -249037, -235930, -222823, -209716,
      -196608, -183501, -170394, -157287, -144180, -131072, -117965, -104858, -91751, -78644,
      -65536, -52429, -39322, -26215, -13108, 0, 13107, 26214, 39321, 52428, 65536, 78643, 91750,
      104857, 117964, 131072, 144179, 157286, 170393, 183500, 196608, 209715, 222822, 235929,
      249036, 262144, 275251, 288358, 301465, 314572, 327680]
KP = [5] * 12 + [13, 23, 47, 87, 154, 315, 700, 1088, 2471, 6064, 14221, 21463, 36634, 36924, 19750,
                 13270, 5806, 2312, 1095, 660, 316, 145, 86, 41, 32] + [5] * 12 + [2, 0]
YP = [2 * i for i in range(12)] + [24, 29, 38, 57, 92, 153, 279, 559, 994, 1983, 4408, 10097, 18682,
                                    33336, 48105, 56005, 61313, 63636, 64560, 64998, 65262, 65389,
                                    65447, 65481, 65497] + [65510 + 2 * i for i in range(13)] + [65535]


def s16(x):
    x &= 0xFFFF
    return x - 65536 if x >= 32768 else x


def scale(w, c):
    return ((w >> 16) * c + (((w & 0xFFFF) * c) >> 16)) & 0xFFFFFFFF


def curve(x):
    if x > 327680:
        return 65535
    x = max(x, -327680)
    i = ((x + 327680) * 5) >> 16
    return (YP[i] + ((((x - XP[i]) & 0xFFFFFFFF) * KP[i]) >> 15)) & 0xFFFF


def roots(env_sq):
    g = 1 << ((env_sq[0] & 0xFFFFFFFF).bit_length() >> 1)
    out = []
    for v in env_sq:
        h = abs(v)
        root = 0
        if h:
            seq = [g]
            for _ in range(12):
                gj = seq[-1]
                seq.append((gj + int(h / gj)) >> 1)
            found = next((j for j in range(1, 12) if seq[j] == seq[j + 1]), None)
            if found is None:
                root, g = seq[12], seq[11]
            else:
                root = g = seq[found]
        root &= 0xFFFF
        out.append(root if root else 1)
    return out


class Encoder:
    def __init__(self):
        self.low = 0       # the whole lower end; its last 4 bytes are the window
        self.shifted = 0   # bytes moved out of the window
        self.w = 0xFFFFFFFF

    def cell(self, c_lo, c_hi):
        lower = scale(self.w, c_lo) + 1
        upper = scale(self.w, c_hi)
        self.low += lower
        self.w = upper - lower
        while self.w < 1 << 24:
            self.low <<= 8
            self.shifted += 1
            self.w <<= 8

    def logistic(self, xs, env):
        moved = []
        for k, x in enumerate(xs):
            e = env[k >> 2]
            lo, hi = curve(s16(x - 64) * e), curve(s16(x + 64) * e)
            while hi <= lo + 1:
                if x > 0:
                    x -= 128
                    hi, lo = lo, curve(s16(x - 64) * e)
                else:
                    x += 128
                    lo, hi = hi, curve(s16(x + 64) * e)
            moved.append(x)
            self.cell(lo, hi)
        return moved

    def terminate(self):
        if self.w >= 1 << 25:
            total = self.low + (1 << 24)
            n = self.shifted + 1
            value = total >> 24
        else:
            total = self.low + (1 << 16)
            n = self.shifted + 2
            value = total >> 16
        assert value < 1 << (8 * n)
        return value.to_bytes(n, 'big')


def random_cdf(rng):
    n = rng.randrange(2, 17)
    widths = [rng.choice([1, 1, 2, rng.randrange(1, 30000)]) for _ in range(n)]
    total = sum(widths)
    # Scale into 65535 keeping every cell at least 1 wide.
    spare = 65535 - n
    cells = [1 + (w - 1) * spare // max(1, total - n) if total > n else 1 for w in widths]
    cells[max(range(n), key=lambda i: cells[i])] += 65535 - sum(cells)
    cdf = [0]
    for c in cells:
        cdf.append(cdf[-1] + c)
    assert cdf[-1] == 65535 and all(a < b for a, b in zip(cdf, cdf[1:]))
    return cdf


def main():
    rng = random.Random(7803)
    cdfs = [random_cdf(rng) for _ in range(40)]
    cdfs.append([0, 1, 65534, 65535])  # width-1 cells at both ends
    lines = ['# cdf <id> <values...>; stream; h <cdf id> <symbol> <start index>; '
             'l <groups> <env_squared...> <dither...> <coefficients...>; bytes <hex>; moved <values...>\n']
    for i, cdf in enumerate(cdfs):
        lines.append('cdf %d %s\n' % (i, ' '.join(map(str, cdf))))
    for _ in range(150):
        enc = Encoder()
        items = []
        target = rng.randrange(1, 601)
        count = 0
        moved_all = []
        while count < target:
            if rng.random() < 0.6:
                cid = rng.randrange(len(cdfs))
                cdf = cdfs[cid]
                # Mostly by the distribution, sometimes a narrow cell on purpose.
                if rng.random() < 0.1:
                    sym = min(range(len(cdf) - 1), key=lambda s: cdf[s + 1] - cdf[s])
                else:
                    u = rng.randrange(65535)
                    sym = next(s for s in range(len(cdf) - 1) if cdf[s + 1] > u)
                enc.cell(cdf[sym], cdf[sym + 1])
                items.append('h %d %d %d' % (cid, sym, rng.randrange(len(cdf) - 1)))
                count += 1
            else:
                groups = rng.randrange(1, 5)
                env_sq = [rng.choice([0, rng.randrange(1, 100), rng.randrange(1, 1 << 20),
                                      rng.randrange(1, 1 << 31)]) * rng.choice([1, 1, 1, -1])
                          for _ in range(groups)]
                env = roots(env_sq)
                dither = [rng.randrange(-64, 64) for _ in range(4 * groups)]
                xs = [-d + 128 * int(rng.gauss(0, 3 * (1 + env[k >> 2] / 64.0)) if rng.random() < 0.95
                                     else 128 * rng.randrange(-200, 200)) for k, d in enumerate(dither)]
                xs = [max(-32704 + 128, min(32703 - 128, x)) for x in xs]
                xs = [x - ((x + d) % 128) for x, d in zip(xs, dither)]
                moved = enc.logistic(xs, env)
                moved_all += moved
                items.append('l %d %s %s %s' % (groups, ' '.join(map(str, env_sq)), ' '.join(map(str, dither)),
                                                ' '.join(map(str, xs))))
                count += 4 * groups
        data = enc.terminate()
        if len(data) > 400:
            continue
        lines.append('stream\n')
        lines += [it + '\n' for it in items]
        lines.append('moved %s\n' % ' '.join(map(str, moved_all)))
        lines.append('bytes %s\n' % data.hex())
    with open(os.path.join(HERE, 'coder_vectors.txt'), 'w') as f:
        f.writelines(lines)
    grid = list(range(-400000, 400001, 997)) + [x + d for x in XP for d in (-1, 0, 1)] + [-(1 << 31), (1 << 31) - 1]
    with open(os.path.join(HERE, 'curve_vectors.txt'), 'w') as f:
        f.write('# x curve(x)\n')
        f.writelines('%d %d\n' % (x, curve(x)) for x in grid)


if __name__ == '__main__':
    main()
