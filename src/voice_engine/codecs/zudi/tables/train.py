#!/usr/bin/python3
"""Reads zudi_dump lines (stdin: 12 LPC gains, 4 pitch gains, 4 lags, 108 LARs per frame) and
writes trained.txt, one named table a line, for gen_tables.py:

- gain_means (Q8 natural log of gain / 2^17) and shape_means (Q17 LARs), frames of silence (a
  lower-band gain above the 90th percentile) left out;
- t1_shape (18 x 18, Q15, columns the eigenvectors of the within-subframe covariance of the
  scaled LARs), t2_shape and t2_gain (6 x 6, Q15, rows the eigenvectors of the across-subframe
  covariance; the gain rows by rising variance, since the fixed gain index ranges grow that way);
- for model 0: per coefficient the index range (quant_min, max_ind) of the shape, the histogram
  of every shape and gain index as the coder forms it (with the trained transforms) and the mean
  transformed value inside each cell (the reconstruction level), on a grid of a quarter (shape)
  and half (gain) an index step: there the encoder's and the decoder's reconstructions, which
  round differently, agree to the bit;
- the histogram of the joint pitch-gain index and the mean gain of each joint index;
- per pitch-lag set (chosen by the mean of the quantised pitch gains, as the coder does), the
  histogram of each lag coefficient's index and, for the second and fourth coefficients, the mean
  transformed lag inside each cell (the reconstruction value, in the units of the mean tables).
"""
import os
import sys

import numpy as np

N_SHAPE_LEVELS0 = 577  # model 0's shape levels the encoder can form (the code-length table)
QUANT_MIN_GAIN = [3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47]
MAX_IND_GAIN = [6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138]
T1_GAIN0 = [-26130, 19773, 19773, 26130]
PG_TRANSFORM = [[-2048, -2048, -2048, -2048], [2748, 916, -916, -2748], [2048, -2048, -2048, 2048]]
PG_LOWER, PG_UPPER = [-7, -2, -1], [0, 3, 1]
PG_CAP = 1843
PG1_QUOTED = [843, 1092, 1336, 1222]
LAG_TRANSFORM = PG_TRANSFORM + [[916, -2748, 2748, -916]]
LAG_SETS = {  # lower and upper index limits of the four coefficients, shift b
    'lo': ([-140, -9, 0, -4], [-20, 9, 0, 4], -1),
    'mid': ([-280, -17, 0, -9], [-40, 17, 0, 9], 0),
    'hi': ([-552, -34, 0, -16], [-80, 32, 0, 17], 1),
}


def q15(m):
    return np.clip(np.round(m * 32768.0), -32768, 32767).astype(int)


def eig_sorted(cov, ascending):
    w, v = np.linalg.eigh(cov)
    order = np.argsort(w) if ascending else np.argsort(-w)
    v = v[:, order]
    # One sign per vector, so reruns give the same table.
    for c in range(v.shape[1]):
        if v[np.argmax(np.abs(v[:, c])), c] < 0:
            v[:, c] = -v[:, c]
    return v


def histogram_and_levels(values, lo, count):
    """Index = clamp(round(v) - lo, 0, count - 1); counts per cell and the mean v in each (the grid
    value where a cell is empty)."""
    idx = np.clip(np.floor(values + 0.5).astype(int) - lo, 0, count - 1)
    hist = np.bincount(idx, minlength=count)
    sums = np.bincount(idx, weights=values, minlength=count)
    grid = np.arange(count) + lo
    levels = np.where(hist > 0, sums / np.maximum(hist, 1), grid)
    return hist, levels


def shape_ranges(s3):
    """Index range of each shape coefficient: its 0.05-99.95 % span, then all ranges widened or
    narrowed together so the levels fill model 0's table."""
    lo = np.floor(np.percentile(s3, 0.05, axis=0) + 0.5).astype(int)
    hi = np.floor(np.percentile(s3, 99.95, axis=0) + 0.5).astype(int)
    lo = np.minimum(lo, 0)
    hi = np.maximum(hi, 0)
    spread = s3.std(axis=0)
    while (hi - lo + 1).sum() != N_SHAPE_LEVELS0:
        counts = hi - lo + 1
        if counts.sum() < N_SHAPE_LEVELS0:
            k = int(np.argmax(spread / counts))  # the most crowded coefficient gets a level
            if abs(lo[k]) < abs(hi[k]):
                lo[k] -= 1
            else:
                hi[k] += 1
        else:
            k = int(np.argmin(np.where(counts > 1, spread / counts, np.inf)))
            if abs(lo[k]) > abs(hi[k]):
                lo[k] += 1
            else:
                hi[k] -= 1
    return lo, hi


def pitch_gain_index(pg):
    s = (pg * 33) >> 2
    idx = []
    for i in range(3):
        e = sum((s[:, n] * PG_TRANSFORM[i][n]) >> 10 for n in range(4))
        e = (e + 8192) >> 14
        idx.append(np.clip(e, PG_LOWER[i], PG_UPPER[i]) - PG_LOWER[i])
    return 18 * idx[0] + 3 * idx[1] + idx[2]


def quantised_pitch_gains(joint, means):
    """The gains the coder reconstructs for each frame's joint index: the trained cell means (the
    first four of the first gain fixed), limited as the tables are."""
    q = np.stack([means[n][joint] for n in range(4)], axis=1)
    first = joint < 4
    q[first, 0] = np.array(PG1_QUOTED)[joint[first]]
    return np.clip(q, 0, PG_CAP)


def lag_tables(lags, qpg, out):
    """Index histograms and cell means of the lag coefficients, per set, as the coder forms them:
    c_i = sum((L_k T[i][k]) >> 2), shifted by b, q_i = (c_i + 65536) >> 17 within the limits. A
    cell's value is the mean c_i / 128 (before the shift) inside it, where the closed form has its
    centre, q_i << (10 - b)."""
    m = qpg.sum(axis=1) >> 2
    chosen = {'lo': m < 820, 'hi': m > 1638}
    chosen['mid'] = ~(chosen['lo'] | chosen['hi'])
    for name, (lower, upper, b) in LAG_SETS.items():
        sel = lags[chosen[name]]
        for i in range(4):
            c = sum((sel[:, k] * LAG_TRANSFORM[i][k]) >> 2 for k in range(4))
            cs = c << b if b >= 0 else c >> 1
            q = np.clip((cs + 65536) >> 17, lower[i], upper[i])
            n = upper[i] - lower[i] + 1
            idx = q - lower[i]
            hist = np.bincount(idx, minlength=n)
            out['lag_hist_%s_%d' % (name, i)] = hist
            if i in (1, 3):
                # Frames beyond the limits count at the edge of their clamped cell.
                step = 2.0 ** (10 - b)
                v = np.clip(c / 128.0, (lower[i] - 0.5) * step, (upper[i] + 0.5) * step)
                sums = np.bincount(idx, weights=v, minlength=n)
                closed = (np.arange(n) + lower[i]) * 2.0 ** (10 - b)
                out['lag_mean_%s_%d' % (name, i)] = np.round(np.where(hist > 0, sums / np.maximum(hist, 1), closed))


def main():
    rows = np.array([list(map(int, line.split())) for line in sys.stdin if line.strip()], dtype=np.int64)
    assert len(rows), "no frames"
    gains, pg, lars = rows[:, :12], rows[:, 12:16], rows[:, 20:128].astype(float)
    logg = np.log(np.maximum(gains, 1) / 131072.0) * 256
    loud = np.sort(gains[:, 0])[len(rows) * 9 // 10]
    speech = gains[:, 0] <= loud
    gain_means = np.round(logg[speech].mean(axis=0)).astype(int)
    shape_means = np.round(lars[speech].mean(axis=0)).astype(int)

    # The coder's scaled shape, per subframe: 12 lower-band then 6 upper-band values (Q17).
    scale = np.array([17203 * 8 / 65536.0] * 12 + [14746 * 2 / 65536.0] * 6)
    s = ((lars - shape_means) * np.tile(scale, 6)).reshape(-1, 6, 18)
    t1 = eig_sorted(np.einsum('fjn,fjm->nm', s, s), ascending=False)
    t1q = q15(t1)
    s2 = np.einsum('fjn,nk->fjk', s, t1q / 32768.0)
    t2 = eig_sorted(np.einsum('fjk,fik->ji', s2, s2), ascending=False).T
    t2q = q15(t2)
    s3 = np.einsum('ij,fjk->fik', t2q / 32768.0, s2).reshape(-1, 108) / 131072.0
    lo, hi = shape_ranges(s3)

    # Gains: fixed 2 x 2 transform within the subframe, the trained one across.
    g = (logg - gain_means).reshape(-1, 6, 2)
    t1g = np.array(T1_GAIN0).reshape(2, 2) / 32768.0
    g2 = np.stack([t1g[0, k] * g[:, :, 0] + t1g[1, k] * g[:, :, 1] for k in range(2)], axis=2)
    t2g = eig_sorted(np.einsum('fjk,fik->ji', g2, g2), ascending=True).T
    t2gq = q15(t2g)
    g3 = np.einsum('ij,fjk->fik', t2gq / 32768.0, g2).reshape(-1, 12) / 64.0

    out = {'gain_means': gain_means, 'shape_means': shape_means, 't1_shape': t1q.flatten(),
           't2_shape': t2q.flatten(), 't2_gain': t2gq.flatten(), 'shape_quant_min': -lo,
           'shape_max_ind': hi - lo}
    for k in range(108):
        hist, levels = histogram_and_levels(s3[:, k], lo[k], hi[k] - lo[k] + 1)
        out['shape_hist_%d' % k] = hist
        out['shape_level_q10_%d' % k] = np.round(levels * 4).astype(int) * 256
    for k in range(12):
        hist, levels = histogram_and_levels(g3[:, k], -QUANT_MIN_GAIN[k], MAX_IND_GAIN[k] + 1)
        out['gain_hist_%d' % k] = hist
        out['gain_level_q17_%d' % k] = np.round(levels * 2).astype(int) * 65536

    joint = pitch_gain_index(pg)
    out['pitch_gain_hist'] = np.bincount(joint, minlength=144)
    for n in range(4):
        sums = np.bincount(joint, weights=pg[:, n], minlength=144)
        cnt = out['pitch_gain_hist']
        out['pitch_gain_mean_%d' % n] = np.where(cnt > 0, np.round(sums / np.maximum(cnt, 1)), -1).astype(int)

    means = [np.where(out['pitch_gain_hist'] > 0, out['pitch_gain_mean_%d' % n], 0) for n in range(4)]
    lag_tables(rows[:, 16:20], quantised_pitch_gains(joint, means), out)

    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, 'trained.txt'), 'w') as f:
        f.write('# frames %d (%d of speech)\n' % (len(rows), speech.sum()))
        for name, values in out.items():
            f.write(name + ' ' + ' '.join(str(int(v)) for v in values) + '\n')


if __name__ == '__main__':
    main()
