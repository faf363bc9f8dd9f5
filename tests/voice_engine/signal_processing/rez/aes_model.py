#!/usr/bin/python3
"""Model of the echo suppressor's decisions at 8000 Hz, integer for integer: the 2 ms sub-block
energies, the far history with its write and read positions, the smoothed delay moving the write
position, the far sum expected at the echo, the attenuation level with its near-talker and far-end
rules, the suppress flag and the far and near noise levels, and the output faded over 32 samples
with comfort noise switched off. Echo mode 0, transition mode 0.

Calls come as a sound card paces them: LEAD far blocks (2 for a capture block that comes in once
recorded), then near block 0, the next far block, near block 1, and so on. Each near block is
processed with the delay of the last "BLOCK:MS" entry whose block it has reached.

aes_model.py FAR.raw MIC.raw INIT_DELAY_MS DELAYS LEAD OUT.txt OUT.raw

OUT.txt holds one line per near block, after it: the level, the five sub-block suppress flags, the
far noise level, the near noise level, the read and the write position. OUT.raw is the output."""
import sys

import numpy

HISTORY = 1000


def l_norm(v):
    return 0 if v == 0 else 31 - v.bit_length()


def energy16(x):
    """Energy of 16 samples, scaled to keep 16 squares in 31 bits, brought back to x^2 / 128."""
    m = max(abs(int(v)) for v in x)
    s = 0 if m == 0 else max(0, (16).bit_length() - l_norm(m * m))
    e = sum((int(v) * int(v)) >> s for v in x)
    return e << (s - 7) if s >= 7 else e >> (7 - s)


class Suppressor:
    def __init__(self, delay_ms):
        self.sub = min(max(delay_ms // 2, 5), 100)
        self.in_use = self.sub
        self.smoothed = 128 * delay_ms
        self.write, self.read, self.write_wraps, self.read_wraps = self.in_use, 0, 0, 0
        self.history = [0] * HISTORY
        self.far_sum = self.near_sum = 400
        self.far_ring, self.near_ring = [0] * 5, [0] * 5
        self.far_ring_at = self.near_ring_at = 0
        self.far_min, self.near_min = [1600] * 30, [1600] * 30
        self.far_min_at = [0, 0]
        self.near_min_at = [0, 0]
        self.far_noise = self.near_noise = 400
        self.coupling = 1 << 24
        self.talk_near = self.talk_far = 0
        self.talk_coupling = 1 << 24
        self.talk_hold = 0
        self.far_at_delay, self.near_recent = [0] * 50, [0] * 50
        self.recent_at = 0
        self.level, self.flag = 0, 0
        self.flags = [0] * 5
        self.ramp = 0
        self.restart_gap_check()

    def restart_gap_check(self):
        self.gap_sum, self.gap_count, self.last_gap, self.stable = 0, 0, self.in_use, 0

    def align_write(self):
        w = self.read + self.in_use
        self.write = w % HISTORY
        self.write_wraps = self.read_wraps + (1 if w >= HISTORY else 0)
        self.restart_gap_check()

    @staticmethod
    def fold(minima, at, value):
        index, count = at
        if count == 0 or value < minima[index]:
            minima[index] = value
        count += 1
        if count == 5:
            index, count = (index + 1) % 30, 0
        at[0], at[1] = index, count

    @staticmethod
    def follow(level, c):
        return (c + 63 * level) // 64 if level < 4 * c else (c + 7 * level) // 8

    def far(self, x):
        sums = []
        for s in range(5):
            e = energy16(x[16 * s:16 * s + 16])
            self.far_sum += e - self.far_ring[self.far_ring_at]
            self.far_ring[self.far_ring_at] = e
            self.far_ring_at = (self.far_ring_at + 1) % 5
            self.history[self.write] = self.far_sum
            sums.append(self.far_sum)
            if not self.check_gap():
                self.advance_write()
        self.fold(self.far_min, self.far_min_at, min(sums))
        c = min(min(max(self.far_at_delay), 800000), 4 * min(self.far_min))
        self.far_noise = self.follow(self.far_noise, c)

    def check_gap(self):
        gap = self.write - self.read
        self.gap_sum += gap + HISTORY if gap < 0 else gap
        self.gap_count += 1
        if self.gap_count < 512:
            return False
        average = self.gap_sum >> 9
        steady = abs(average - self.last_gap) < 10 and average > 2 * self.in_use and average >= 51
        self.gap_sum, self.gap_count, self.last_gap = 0, 0, average
        if not steady:
            self.stable = 0
            return False
        self.stable += 1
        if self.stable < 5:
            return False
        self.align_write()
        return True

    def advance_write(self):
        n = self.write + 1
        if self.write_wraps > self.read_wraps and self.read - n < 2:
            return
        self.write, self.write_wraps = (0, self.write_wraps + 1) if n >= HISTORY else (n, self.write_wraps)

    def advance_read(self):
        n = self.read + 1
        if self.write_wraps <= self.read_wraps and self.write - n < 2:
            return
        if self.write_wraps > self.read_wraps and n >= HISTORY and self.write == 0:
            return
        self.read, self.read_wraps = (0, self.read_wraps + 1) if n >= HISTORY else (n, self.read_wraps)

    def expected_far(self):
        r, w = self.read, self.write
        first = r - 5 if r >= 5 else 0
        if w > r:
            last = min(w - 1, first + 17)
        elif HISTORY + w - r >= 100:
            return self.history[r]
        else:
            last = min(r + 12, HISTORY - 1)
        return max(self.history[first:last + 1])

    def attenuate(self, u, fm, nm, e):
        a, nf, nn = self.level, self.far_noise, self.near_noise
        if (fm < nm // 16 or u < nm // 1024) and (32 * nn < e or e > 400000):
            return max(0, a - (4 if u < e // 64 else 3 if u < e // 32 else 1))
        # The coupling learnt says whether a loud far end is echo at the microphone at all.
        echo = (self.coupling * max(u, fm)) >> 24
        if echo <= nn or (32 * nn < e and e > 16 * echo):
            return max(0, a - (4 if echo < e // 64 else 3 if echo < e // 32 else 1))
        if u > 32 * nf and u > 16000:
            if u > 400000 and u > 128 * nf:
                return a + 8 if a < 72 else 80
            if u > 64 * nf:
                return a + 4 if a < 76 else 80
            return min(80, a + 1)
        if fm > 32 * nf and fm > 16000:
            return min(80, a + 1) if self.flag == 1 else a
        m = max(u, fm)
        if m < nm // 4 and 32 * nn < e:
            return max(0, a - (4 if fm < e // 128 else 3 if fm < e // 64 else 1))
        if m < 3 * nf or fm < 4080:
            return max(0, a - 1)
        return a

    def learn_coupling(self, u, e):
        """A low quantile of the near sum against the far sum at the echo, in 2^-24."""
        if u <= 32 * self.far_noise or u <= 16000:
            return
        if (e << 24) // u < self.coupling:
            self.coupling = max(1 << 10, self.coupling - (self.coupling >> 8))
        else:
            self.coupling = min(1 << 28, self.coupling + (self.coupling >> 10))

    def double_talk(self, u, e):
        """The near end louder than the echo the far end predicts, with the coupling learnt only
        outside double talk."""
        self.talk_near += (e - self.talk_near) >> 5
        self.talk_far += (u - self.talk_far) >> 5
        talk = False
        if self.talk_far > 32 * self.far_noise and self.talk_far > 16000:
            echo = (self.talk_coupling * self.talk_far) >> 24
            talk = 2 * self.talk_near > 5 * echo and e > 32 * self.near_noise
            if self.talk_hold == 0 and self.talk_near < 4 * echo:
                step = self.talk_coupling >> 10
                self.talk_coupling = (min(1 << 28, self.talk_coupling + step) if self.talk_near > echo else
                                      max(1 << 10, self.talk_coupling - step))
        self.talk_hold = 100 if talk else max(0, self.talk_hold - 1)
        return self.talk_hold > 0

    def near(self, x, delay_ms):
        self.smoothed = min(delay_ms, 500) + ((self.smoothed * 127 + 64) >> 7)
        wanted = self.smoothed >> 8
        if abs(wanted - self.sub) > 10:
            if wanted > self.sub:
                self.sub += 10
            elif self.sub > 10:
                self.sub -= 10
            self.in_use = min(max(self.sub, 5), 100)
            self.align_write()
        sums = []
        for s in range(5):
            e = energy16(x[16 * s:16 * s + 16])
            self.near_sum += e - self.near_ring[self.near_ring_at]
            self.near_ring[self.near_ring_at] = e
            self.near_ring_at = (self.near_ring_at + 1) % 5
            sums.append(self.near_sum)
            self.far_at_delay[self.recent_at] = self.history[self.read]
            self.near_recent[self.recent_at] = self.near_sum
            self.recent_at = (self.recent_at + 1) % 50
            u = self.expected_far()
            talk = self.double_talk(u, self.near_sum)
            if not talk:
                self.level = self.attenuate(u, max(self.far_at_delay), max(self.near_recent), self.near_sum)
            self.learn_coupling(u, self.near_sum)
            self.flag = 1 if self.level == 80 else 0 if self.level == 0 else self.flag
            self.flags[s] = 0 if talk else self.flag
            self.advance_read()
        # The output takes the suppress flag from the last sub-block, which double talk clears.
        self.flag = self.flags[4]
        self.fold(self.near_min, self.near_min_at, min(sums))
        self.near_noise = self.follow(self.near_noise, min(4 * min(self.near_min), 160000))
        return self.output(x)

    def output(self, x):
        """The sub-blocks faded towards silence; a block whose last sub-block is suppressed is
        suppressed whole."""
        out = []
        for s in range(5):
            flag = 1 if self.flags[4] == 1 else self.flags[s]
            for v in x[16 * s:16 * s + 16]:
                if flag == 0 and self.ramp == 0:
                    out.append(int(v))
                    continue
                self.ramp = max(0, self.ramp - 1) if flag == 0 else min(32, self.ramp + 1)
                out.append(0 if self.ramp == 32 else (int(v) * (32 - self.ramp)) >> 5)
        return out


def main():
    far = numpy.fromfile(sys.argv[1], dtype='<i2')
    mic = numpy.fromfile(sys.argv[2], dtype='<i2')
    delays = sorted((int(b), int(ms)) for b, ms in (item.split(':') for item in sys.argv[4].split(',')))
    aes = Suppressor(int(sys.argv[3]))
    lead = int(sys.argv[5])
    blocks = len(mic) // 80
    lines, out = [], []
    for k in range(blocks + lead - 1):
        aes.far(far[80 * k:80 * k + 80] if 80 * k + 80 <= len(far) else numpy.zeros(80, dtype='<i2'))
        if k < lead - 1:
            continue
        j = k - lead + 1
        delay = [ms for b, ms in delays if b <= j][-1]
        out += aes.near(mic[80 * j:80 * j + 80], delay)
        lines.append(' '.join(str(v) for v in [aes.level] + aes.flags +
                              [aes.far_noise, aes.near_noise, aes.read, aes.write]))
    with open(sys.argv[6], 'w') as out_file:
        out_file.write('\n'.join(lines) + '\n')
    numpy.array(out, dtype='<i2').tofile(sys.argv[7])


main()
