#!/usr/bin/env python3
"""Integer model of the zUDI bandwidth estimator and rate model, written from the algorithm text
with Python's unbounded integers and explicit 32/16-bit wrapping. Drives random packet sequences
(fixed seeds) and writes bwe_vectors.txt and rate_vectors.txt beside itself.

Run: python3 tests/data/codecs/zudi/bwe_model.py
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
QRATE = [10000, 11115, 12355, 13733, 15265, 16967, 18860, 20963, 23301, 25900, 28789, 32000]
QRATE01 = [65536000, 72843264, 80969728, 90000589, 100040704, 111194931, 123600896, 137383117,
           152705434, 169738240, 188671590, 209715200]

FIELDS = ['last_frame_ms', 'last_seq', 'last_send_ts', 'last_arrival_ts', 'last_packet_rate',
          'update_ts', 'reduction_ts', 'update_count', 'rec_bw', 'rec_bw_inv', 'rec_bw_avg',
          'rec_bw_avg_q', 'min_bw_inv', 'max_bw_inv', 'rec_jitter', 'rec_jitter_short',
          'rec_jitter_short_abs', 'rec_max_delay', 'rec_max_delay_avg_q', 'rec_header_rate',
          'send_bw_avg', 'send_max_delay_avg', 'rec_packet_count', 'high_speed_rec',
          'high_speed_rec_count', 'in_wait_period', 'wait_period_start', 'high_speed_send_count',
          'high_speed_send']


def u32(x):
    return x & 0xFFFFFFFF


def s32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x


def u16(x):
    return x & 0xFFFF


def s16(x):
    x &= 0xFFFF
    return x - (1 << 16) if x >= 1 << 15 else x


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def div_32_16(num, den):
    if den == 0:
        return 0x7FFFFFFF
    q = trunc_div(num, den)
    return max(-(1 << 31), min((1 << 31) - 1, q))


def shift_towards_zero(x, s):
    return x >> s if x >= 0 else -((-x) >> s)


class Bwe:
    def __init__(self):
        self.last_frame_ms = 60
        self.last_seq = 0
        self.last_send_ts = 0
        self.last_arrival_ts = 0
        self.last_packet_rate = 1
        self.update_ts = 0
        self.reduction_ts = 0
        self.update_count = -9
        self.rec_bw = 20000
        self.rec_bw_inv = 43531
        self.rec_bw_avg = 789312
        self.rec_bw_avg_q = 2560000
        self.min_bw_inv = 73213
        self.max_bw_inv = 29284
        self.rec_jitter = 327680
        self.rec_jitter_short = 0
        self.rec_jitter_short_abs = 40960
        self.rec_max_delay = 10
        self.rec_max_delay_avg_q = 5120
        self.rec_header_rate = 4666
        self.send_bw_avg = 2560000
        self.send_max_delay_avg = 5120
        self.rec_packet_count = 0
        self.high_speed_rec = 0
        self.high_speed_rec_count = 0
        self.in_wait_period = 0
        self.wait_period_start = 0
        self.high_speed_send_count = 0
        self.high_speed_send = 0

    def state(self):
        return [getattr(self, f) for f in FIELDS]

    def update(self, seq, frame_ms, send_ts, arrival, nbytes, index):
        if index > 23:
            return -6240
        if index >= 12:
            index -= 12
            self.send_max_delay_avg = (self.send_max_delay_avg * 461 + 652800) >> 9
        else:
            self.send_max_delay_avg = (self.send_max_delay_avg * 461 + 130560) >> 9
        s = u32(self.send_bw_avg * 461 + QRATE[index] * 6528)
        self.send_bw_avg = s >> 9
        if self.high_speed_send == 0:
            if (s >> 16) > 28000:
                self.high_speed_send_count += 1
                if self.high_speed_send_count > 65:
                    self.high_speed_send = 1
            else:
                self.high_speed_send_count = 0
        if frame_ms == 60:
            if self.last_frame_ms != 60 and self.update_count > 0:
                self.set_header(4666, 29284, 73213)
        elif self.last_frame_ms != frame_ms and self.update_count > 0:
            self.set_header(9333, 25978, 55539)
        bits = s32(nbytes * 4369000)
        rate = u16(self.rec_header_rate + (bits >> 15 if frame_ms == 60 else bits >> 14))
        if arrival < self.last_arrival_ts:
            self.reduction_ts = u32(arrival + 48000)
            self.last_arrival_ts = self.update_ts = arrival
            self.rec_packet_count = 0
            self.last_frame_ms = frame_ms
            self.last_packet_rate = rate
            self.last_seq = seq
            return 0
        self.rec_packet_count = s16(self.rec_packet_count + 1)
        immediate, multiplier = 0, 819
        if self.update_count <= 0:
            self.update_ts = arrival
            self.reduction_ts = u32(arrival + 48000)
            self.rec_packet_count = 0
            self.update_count += 1
        else:
            if self.in_wait_period == 1 and u32(arrival - self.wait_period_start) > 24000:
                self.in_wait_period = 0
            send_diff = s32(send_ts - self.last_send_ts)
            if send_diff > frame_ms * 32:
                self.reduction_ts = u32(arrival + 48000)
                self.update_ts = arrival
                self.rec_packet_count = 0
            elif u32(arrival - self.update_ts) > 48000:
                expected = u32(arrival - self.update_ts) // (frame_ms * 16)
                if self.rec_packet_count * 1024 > s16(expected) * 922:
                    t = s32(arrival - self.reduction_ts)
                    if t > 208000:
                        factor = 15910
                    else:
                        v = u32(76 * t)
                        sh = v >> 24
                        factor = 0 if sh >= 32 else (((v & 0xFFFFFF) | 0x1000000) >> sh) >> 11
                    if factor == 0:
                        self.rec_bw_inv = 43533
                    else:
                        self.rec_bw_inv = u32((self.rec_bw_inv * factor) >> 13)
                    self.reduction_ts = arrival
                else:
                    self.reduction_ts = u32(arrival + 48000)
                    self.update_ts = arrival
                    self.rec_packet_count = 0
            if seq == self.last_seq + 1:
                arr_diff = s32(arrival - self.last_arrival_ts)
                if not (self.high_speed_send == 1 and self.high_speed_rec == 1) and arr_diff > frame_ms * 16:
                    if send_diff > 0:
                        late = s32(arr_diff - send_diff - frame_ms * 32)
                    else:
                        late = s32(arr_diff - frame_ms * 16)
                    if late > 8000:
                        multiplier, immediate = 717, 1
                    elif late > 5120:
                        multiplier, immediate = 819, 1
                    if immediate:
                        self.in_wait_period = 1
                        self.wait_period_start = arrival
                avg = self.rec_bw_avg >> 5
                if self.last_packet_rate > avg and rate > avg and self.in_wait_period == 0:
                    self.estimate(frame_ms, arrival, nbytes, arr_diff)
        if self.rec_bw_inv > self.min_bw_inv:
            self.rec_bw_inv = self.min_bw_inv
        elif self.rec_bw_inv < self.max_bw_inv:
            self.rec_bw_inv = self.max_bw_inv
        self.last_packet_rate = rate
        self.last_seq = seq
        self.last_send_ts = send_ts
        if self.last_arrival_ts != 0xFFFFFFFF:
            self.rec_max_delay = s32(3 * self.rec_jitter)
        self.last_frame_ms = frame_ms
        self.last_arrival_ts = arrival
        self.rec_bw = u32((1 << 30) // self.rec_bw_inv - self.rec_header_rate)
        if immediate:
            self.rec_jitter_short = 0
            self.rec_bw = u32(self.rec_bw * multiplier) >> 10
            if self.rec_bw < 10000:
                self.rec_bw = 10000
            self.rec_bw_avg = u32((self.rec_header_rate + self.rec_bw) << 5)
            self.rec_bw_avg_q = u32(self.rec_bw << 7)
            self.rec_bw_inv = (1 << 30) // (self.rec_header_rate + self.rec_bw)
        return 0

    def set_header(self, header, max_inv, min_inv):
        self.rec_header_rate = header
        self.update_count = 10
        self.max_bw_inv = max_inv
        self.min_bw_inv = min_inv
        self.rec_bw_inv = (1 << 30) // (self.rec_bw + header)

    def estimate(self, frame_ms, arrival, nbytes, arr_diff):
        old = self.update_count
        self.update_count = s32(old + 1)
        n = self.update_count
        if old < 100:
            w = u16(div_32_16((n >> 1) + 8192, s16(n)))
            keep, jw, jkeep = 8192 - w, w >> 3, 1024 - (w >> 3)
        else:
            w, keep, jw, jkeep = 82, 8110, 10, 1014
        pk = nbytes + 35
        a = min(max(arr_diff, frame_ms * 16 - 160), frame_ms * 16 + 400)
        inv_pk = u32(div_32_16((pk >> 1) + 524288, s16(pk)))
        m = s16(a) * 8389
        sample = u32(u32((m >> 15) * inv_pk) + (u32((m & 0x7FFF) * inv_pk) >> 15)) >> 4
        sample = max(sample, self.max_bw_inv)
        sample = min(sample, self.min_bw_inv)
        self.rec_bw_inv = u32(self.rec_bw_inv * keep + w * sample) >> 13
        self.reduction_ts = u32(arrival + 48000)
        self.rec_packet_count = 0
        self.update_ts = arrival
        q = u32((self.rec_bw_avg >> 1) + (1 << 31)) // self.rec_bw_avg
        expected = u32(u32(u32(q * 8000) >> 4) * u32(pk)) >> 12
        d = a << 6
        diff = s32(d - expected) if d > expected else s32(expected - d)
        sign = 205 if d > expected else -205
        self.rec_jitter = min(s32(self.rec_jitter * jkeep + jw * s32(diff * 32)) >> 10, 327680)
        self.rec_jitter_short_abs = s32(self.rec_jitter_short_abs * 973 + diff * 408) >> 10
        x = s32(self.rec_jitter_short * 3891 + sign * s32(diff * 8))
        self.rec_jitter_short = shift_towards_zero(x, 12)

    def index2send(self):
        q = (1 << 31) // max(self.rec_jitter_short_abs, 1)
        p = s32((self.rec_jitter_short >> 4) * q)
        r = shift_towards_zero(p, 19)
        c = s32(r * r * 38) >> 8
        f = s32(r * (c + 9830))
        factor = s32(65536 - (f >> 8)) if r >= 0 else s32(65536 + (s32(-f) >> 8))
        rate = u32(self.rec_bw * u32(factor >> 2)) >> 14
        rate = 10000 if rate <= 9999 else 32000 if rate >= 32000 else rate
        self.rec_bw_avg = u32(self.rec_bw_avg * 922 + (rate + self.rec_header_rate) * 3264) >> 10
        i = next(k for k in range(1, 12) if rate <= QRATE[k])
        e = s32(461 * self.rec_bw_avg_q - ((25 * self.rec_bw_avg_q) >> 7))
        big_r = s32(rate << 16)
        if s32(e + QRATE01[i] - big_r) > s32(big_r - e - QRATE01[i - 1]):
            i -= 1
        self.rec_bw_avg_q = u32(s32(e + QRATE01[i]) >> 9)
        if self.high_speed_rec == 0:
            if self.rec_bw_avg_q > 3584000:
                self.high_speed_rec_count += 1
                if self.high_speed_rec_count > 65:
                    self.high_speed_rec = 1
            else:
                self.high_speed_rec_count = 0
        dd = s16(self.rec_max_delay >> 15)
        dd = min(max(dd, 5), 25) << 18
        a = s32(461 * self.rec_max_delay_avg_q)
        if s32(a + 652800 - dd) > s32(dd - a - 130560):
            self.rec_max_delay_avg_q = s32(a + 130560) >> 9
            flag = 0
        else:
            self.rec_max_delay_avg_q = s32(a + 652800) >> 9
            flag = 12
        return i + flag


class Rate:
    def __init__(self):
        self.prev_exceed, self.exceed_ago, self.burst_count = 0, 0, 0
        self.init_count, self.still_buffered = 15, 1

    def state(self):
        return [self.prev_exceed, self.exceed_ago, self.burst_count, self.init_count, self.still_buffered]

    def min_bytes(self, s, f, b, m):
        if self.init_count > 0:
            was = self.init_count
            self.init_count -= 1
            mb = 0 if was > 5 else trunc_div(f * 20000, 128000)
        elif self.burst_count == 0:
            mb = 0
        else:
            still = self.still_buffered
            if still < (m * 342) >> 9:
                rate = b * (512 + (((m * trunc_div(4096, 3 * f)) >> 3) << 4))
            else:
                inv = trunc_div(4096, f)
                if m > still:
                    rate = b * (512 + ((((m - still) * inv) >> 3) << 4))
                else:
                    den = (still - m) << 4
                    rate = 0 if den >= f else b * (512 - ((den * inv) >> 3))
                    if rate < b * 532:
                        rate += b * 22
            self.burst_count -= 1
            mb = u16(u32(f * ((rate + 256) >> 9)) // 128000)
        s = max(s, mb)
        cur = trunc_div(s * 128000, f)
        skip = False
        if cur <= (b * 517) >> 9:
            self.prev_exceed = 0
            self.exceed_ago = s16(self.exceed_ago + (f >> 4))
        elif self.prev_exceed == 0:
            self.exceed_ago = s16(self.exceed_ago + (f >> 4))
            self.prev_exceed = 1
        else:
            self.exceed_ago = s16(self.exceed_ago - 400)
            if self.exceed_ago < 0:
                self.exceed_ago = 0
                skip = True
        if not skip and self.exceed_ago > 800 and self.burst_count == 0:
            self.burst_count = 2 if self.prev_exceed == 1 else 3
        still = self.still_buffered + trunc_div(s * 8000, b) - (f >> 4)
        self.still_buffered = min(max(still, 0), 2000)
        return mb

    def update(self, s, f, b):
        self.init_count = 0
        v = s16(self.still_buffered + trunc_div(s * 8000, b) - (f >> 4))
        self.still_buffered = max(v, 0)


def fnv(values):
    h = 2166136261
    for v in values:
        v = u32(v)
        for k in range(4):
            h = u32((h ^ ((v >> (8 * k)) & 0xFF)) * 16777619)
    return h


def packet_sequence(rng, n):
    """Mostly steady packets with every kind of disturbance the estimator handles."""
    seq = rng.randrange(65536)
    frame_ms = rng.choice([30, 60])
    send = rng.randrange(1 << 32)
    arrival = rng.randrange(1 << 32) if rng.random() < 0.3 else rng.randrange(1 << 20)
    nbytes = rng.randrange(20, 400)
    for _ in range(n):
        r = rng.random()
        if r < 0.03:
            frame_ms = 90 - frame_ms
        step = frame_ms * 16
        seq_step = 1 if rng.random() > 0.05 else rng.randrange(0, 5)
        seq = (seq + seq_step) & 0xFFFF
        send = u32(send + step * max(seq_step, 1) + (rng.randrange(-2, 3) * step if rng.random() < 0.02 else 0))
        jitter = int(rng.expovariate(1 / 80.0)) if rng.random() < 0.7 else rng.randrange(0, 3000)
        spacing = step + rng.randrange(-100, 400) + jitter
        if rng.random() < 0.01:
            spacing = rng.randrange(5000, 12000)  # a very late packet
        if rng.random() < 0.005:
            spacing = rng.randrange(48000, 300000)  # silence past the update window
        if rng.random() < 0.01:
            spacing = -rng.randrange(1, 5000)  # an earlier arrival
        arrival = u32(arrival + spacing)
        if rng.random() < 0.1:
            nbytes = rng.randrange(10, 601)
        index = rng.randrange(24) if rng.random() > 0.01 else rng.randrange(24, 40)
        yield seq, frame_ms, send, arrival, nbytes, index


def main():
    rng = random.Random(78)
    lines = ['# seq frame_ms send_ts arrival_ts bytes index result sent_index(-1: none) fnv32(fields)\n']
    for sequence in range(20):
        bwe = Bwe()
        lines.append('sequence %d\n' % sequence)
        for seq, frame_ms, send, arrival, nbytes, index in packet_sequence(rng, 500):
            res = bwe.update(seq, frame_ms, send, arrival, nbytes, index)
            sent = bwe.index2send() if rng.random() < 0.7 else -1
            lines.append('%d %d %d %d %d %d %d %d %d\n' % (seq, frame_ms, send, arrival, nbytes, index, res, sent,
                                                           fnv(bwe.state())))
        lines.append('fields %s\n' % ' '.join(str(v) for v in bwe.state()))
    with open(os.path.join(HERE, 'bwe_vectors.txt'), 'w') as f:
        f.writelines(lines)

    lines = ['# mode(0 getMinBytes, 1 updateRateModel) stream_bytes frame_samples bottleneck max_delay '
             'result prev_exceed exceed_ago burst_count init_count still_buffered\n']
    for sequence in range(10):
        rate = Rate()
        lines.append('sequence %d\n' % sequence)
        for _ in range(300):
            f = rng.choice([480, 960])
            b = rng.randrange(10000, 32001)
            m = rng.randrange(5, 26)
            s = rng.randrange(10, f * b // 128000 * 2 + 20)
            if rng.random() < 0.05:
                rate.update(s, f, b)
                res, mode = 0, 1
            else:
                res, mode = rate.min_bytes(s, f, b, m), 0
            lines.append('%d %d %d %d %d %d %s\n' % (mode, s, f, b, m, res, ' '.join(map(str, rate.state()))))
    with open(os.path.join(HERE, 'rate_vectors.txt'), 'w') as f:
        f.writelines(lines)


if __name__ == '__main__':
    main()
