#!/usr/bin/env python3
"""Writes ../zudi_tables.cpp: the fixed tables of the zUDI payload fields (run from anywhere).

The small tables are the codec's fixed values. The large ones are closed-form stand-ins until
training replaces them: levels on the index grid, DCT-II transforms, zero means, discretised
Laplacian cdfs and pitch gains from the inverse of the pitch-gain transform (see README.md).
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'zudi_tables.cpp')

# ---- fixed small tables -------------------------------------------------------------------
Q_RATE = [10000, 11115, 12355, 13733, 15265, 16967, 18860, 20963, 23301, 25900, 28789, 32000]
Q_RATE01 = [65536000, 72843264, 80969728, 90000589, 100040704, 111194931, 123600896, 137383117,
            152705434, 169738240, 188671590, 209715200]
BW_CDF = [0, 2731, 5461, 8192, 10923, 13653, 16384, 19114, 21845, 24576, 27306, 30037, 32768,
          35498, 38229, 40959, 43690, 46421, 49151, 51882, 54613, 57343, 60074, 62804, 65535]
XPOINTS = [-327680, -314573, -301466, -288359, -275252, -262144, -249037, -235930, -222823,
           -209716, -196608, -183501, -170394, -157287, -144180, -131072, -117965, -104858,
           -91751, -78644, -65536, -52429, -39322, -26215, -13108, 0, 13107, 26214, 39321, 52428,
           65536, 78643, 91750, 104857, 117964, 131072, 144179, 157286, 170393, 183500, 196608,
           209715, 222822, 235929, 249036, 262144, 275251, 288358, 301465, 314572, 327680]
KPOINTS = [5] * 12 + [13, 23, 47, 87, 154, 315, 700, 1088, 2471, 6064, 14221, 21463, 36634, 36924,
                      19750, 13270, 5806, 2312, 1095, 660, 316, 145, 86, 41, 32] + [5] * 12 + [2, 0]
YPOINTS = [2 * i for i in range(12)] + [24, 29, 38, 57, 92, 153, 279, 559, 994, 1983, 4408, 10097,
                                         18682, 33336, 48105, 56005, 61313, 63636, 64560, 64998,
                                         65262, 65389, 65447, 65481, 65497] + \
          [65510 + 2 * i for i in range(13)] + [65535]
FRAME_LENGTH_CDF = [0, 21845, 43690, 65535]
TRANSFORM = [[-2048, -2048, -2048, -2048], [2748, 916, -916, -2748], [2048, -2048, -2048, 2048],
             [916, -2748, 2748, -916]]
LOWER_GAIN, UPPER_GAIN = [-7, -2, -1], [0, 3, 1]
LAG_LIMITS = {  # lower, upper, start indices of coefficients 2-4, bisection size, shift b
    'lo': ([-140, -9, 0, -4], [-20, 9, 0, 4], [10, 1, 5], 128, -1),
    'mid': ([-280, -17, 0, -9], [-40, 17, 0, 9], [18, 1, 10], 256, 0),
    'hi': ([-552, -34, 0, -16], [-80, 32, 0, 17], [34, 1, 18], 512, 1),
}
LAG_CDF_SIZES = {'lo': (127, 20, 2, 10), 'mid': (255, 36, 2, 20), 'hi': (511, 68, 2, 35)}
LAG_MEAN_SIZES = {'lo': (19, 9), 'mid': (35, 19), 'hi': (67, 35)}
MODEL_CDF = [0, 15434, 37548, 65535]
OFLEVELS_GAIN, OFLEVELS_SHAPE = [0, 392, 779], [0, 578, 1152]
QUANT_MIN_GAIN = [3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47]
MAX_IND_GAIN = [6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138]
T1_GAIN = [[-26130, 19773, 19773, 26130], [-26664, 19046, 19046, 26664],
           [-23538, 22797, 22797, 23538]]
RC_BOUND = [-32768, -31441, -27566, -21458, -13612, -4663, 4663, 13612, 21458, 27566, 31441, 32767]
RC_LEVELS = [
    [-32104, -29007, -23202, -15496, -9279, -2577, 5934, 17535, 24512, 29503, 32104],
    [-32104, -29503, -23494, -15261, -7309, -1399, 6158, 16381, 24512, 29503, 32104],
    [-32104, -29503, -23157, -15186, -7347, -1359, 5829, 17535, 24512, 29503, 32104],
    [-32104, -29503, -24512, -15362, -6665, -342, 6596, 14585, 24512, 29503, 32104],
    [-32104, -29503, -24512, -15005, -6564, -106, 7123, 14920, 24512, 29503, 32104],
    [-32104, -29503, -24512, -15096, -6656, -37, 7036, 14847, 24512, 29503, 32104]]
RC_CDF = [
    [0, 2, 4, 129, 7707, 57485, 65495, 65527, 65529, 65531, 65533, 65535],
    [0, 2, 4, 7, 531, 25298, 64525, 65526, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 620, 22898, 64843, 65527, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 35, 10034, 60733, 65506, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 36, 7567, 56727, 65385, 65529, 65531, 65533, 65535],
    [0, 2, 4, 6, 14, 6579, 57360, 65409, 65529, 65531, 65533, 65535]]
GAIN_CDF = [0, 2, 4, 6, 8, 10, 12, 14, 16, 1172, 11119, 29411, 51699, 64445, 65527, 65529, 65531,
            65533, 65535]
GAIN2_LEV = [128, 128, 128, 128, 128, 215, 364, 709, 1268, 1960, 3405, 6078, 11286, 17827, 51918,
             134498, 487432, 2048000]
GAIN2_BOUND = [0, 21, 35, 59, 99, 166, 280, 475, 815, 1414, 2495, 4505, 8397, 16405, 34431, 81359,
               240497, 921600, 2147483647]

# ---- sizes of the large tables --------------------------------------------------------------
N_SHAPE, N_GAIN = 108, 12
SHAPE_LEVELS = [578, 574, 583]   # from DAVU_oflevels_shape and the 1735 levels in all
GAIN_LEVELS = [392, 387, 397]    # from DAVU_oflevels_gain and the 1176 levels in all
SHAPE_CODE_LEN, GAIN_CODE_LEN = 577, 392
PITCH_GAIN_CDF_SIZE, PITCH_GAIN_BISECTION = 255, 256
PITCH_GAIN_CAP = 1843
PITCH_GAIN1_QUOTED = [843, 1092, 1336, 1222]


def laplace_widths(nsym, centre, scale):
    """Cell widths of a discretised Laplacian: every cell at least 1, the total 65535."""
    return laplace_like_widths([math.exp(-abs(i - centre) / scale) for i in range(nsym)])


def cdf_of(widths, pad_to=None):
    cdf = [0]
    for w in widths:
        cdf.append(cdf[-1] + w)
    if pad_to:
        assert pad_to >= len(cdf)
        cdf += [65535] * (pad_to - len(cdf))
    return cdf


def histogram_widths(hist):
    """Cell widths from index counts (half a count added to every cell): every cell at least 1
    wide, the total 65535."""
    return laplace_like_widths([h + 0.5 for h in hist])


def laplace_like_widths(p):
    nsym = len(p)
    total = sum(p)
    spare = 65535 - nsym
    widths = [1 + int(spare * v / total) for v in p]
    rest = 65535 - sum(widths)
    for i in sorted(range(nsym), key=lambda i: -p[i])[:rest]:
        widths[i] += 1
    assert sum(widths) == 65535 and min(widths) >= 1
    return widths


def code_lengths_q11(widths):
    return [int(round(-math.log2(w / 65535.0) * 2048)) for w in widths]


def apportion(weights, total, minimum):
    """Integer counts proportional to weights, each at least minimum, summing to total."""
    spare = total - minimum * len(weights)
    s = sum(weights)
    raw = [spare * w / s for w in weights]
    counts = [minimum + int(r) for r in raw]
    for i in sorted(range(len(weights)), key=lambda i: -(raw[i] - int(raw[i])))[:total - sum(counts)]:
        counts[i] += 1
    assert sum(counts) == total
    return counts


def shape_weights():
    # Coefficient 18 j + n: j the across-subframe, n the within-subframe frequency; low ones carry
    # the most energy and get the most levels.
    return [math.exp(-(j / 2.5 + n / 7.0)) for j in range(6) for n in range(18)]


def cosine_q9():
    return [[int(round(512 * math.cos((r + 1) * math.pi * (n + 0.5) / 120))) for n in range(60)]
            for r in range(6)]


def pitch_gains():
    """Q12 gains of the 144 joint indices: the inverse transform of the lattice point, scaled back
    by the coder's 33/4 and the transform's 2^24 (g_n = 4/33 sum_i T[i][n] e_i)."""
    tables = [[0] * 144 for _ in range(4)]
    for i0 in range(8):
        for i1 in range(6):
            for i2 in range(3):
                e = [i0 + LOWER_GAIN[0], i1 + LOWER_GAIN[1], i2 + LOWER_GAIN[2]]
                index = 18 * i0 + 3 * i1 + i2
                for n in range(4):
                    g = sum(TRANSFORM[i][n] * e[i] for i in range(3)) * 4.0 / 33.0
                    tables[n][index] = max(0, min(PITCH_GAIN_CAP, int(round(g))))
    tables[0][:4] = PITCH_GAIN1_QUOTED
    return tables


def c_array(ctype, name, values, per_line=12):
    rows = [', '.join(str(v) for v in values[i:i + per_line]) for i in range(0, len(values), per_line)]
    return 'extern const %s %s[%d] = {\n    %s};\n\n' % (ctype, name, len(values), ',\n    '.join(rows))


def c_pointers(name, base, offsets, per_line=6):
    values = ['%s + %d' % (base, o) for o in offsets]
    rows = [', '.join(values[i:i + per_line]) for i in range(0, len(values), per_line)]
    return 'extern const uint16_t* const %s[%d] = {\n    %s};\n\n' % (name, len(values), ',\n    '.join(rows))


def flat(rows):
    return [v for r in rows for v in r]


def main():
    out = ['// Generated by tables/gen_tables.py; do not edit.\n',
           '#include "voice_engine/codecs/zudi/zudi_tables.h"\n\n',
           'extern "C"\n{\n']

    def emit(ctype, name, values, per_line=12):
        out.append(c_array(ctype, name, values, per_line))

    # Fixed tables.
    assert len(XPOINTS) == len(KPOINTS) == len(YPOINTS) == 51
    emit('int16_t', 'ZUDIFIX_DAVU_qRateTable', Q_RATE)
    emit('int32_t', 'ZUDIFIX_DAVU_qRate01', Q_RATE01)
    emit('uint16_t', 'DAVU_ZUDIFIX_BW_cdf', BW_CDF)
    emit('int32_t', 'ZUDIFIX_DAVU_xpoints', XPOINTS)
    emit('uint16_t', 'ZUDIFIX_DAVU_kpoints', KPOINTS)
    emit('uint16_t', 'ZUDIFIX_DAVU_ypoints', YPOINTS)
    emit('uint16_t', 'DAVU_ZUDIFIX_Frame_Length_cdf', FRAME_LENGTH_CDF)
    emit('int16_t', 'ZUDIFIX_DAVU_transform', flat(TRANSFORM))
    emit('uint16_t', 'DAVU_Model_cdf', MODEL_CDF)
    emit('int16_t', 'DAVU_Quant_min_gain', QUANT_MIN_GAIN)
    emit('int16_t', 'DAVU_oflevels_gain', OFLEVELS_GAIN)
    emit('int16_t', 'DAVU_oflevels_shape', OFLEVELS_SHAPE)
    emit('int16_t', 'DAVU_Max_Ind_gain', MAX_IND_GAIN)
    emit('int16_t', 'DAVU_T1_gainQ15', flat(T1_GAIN))
    emit('int16_t', 'ZUDIFIX_DAVU_rc_bound', RC_BOUND)
    emit('int16_t', 'ZUDIFIX_DAVU_rc_levels', flat(RC_LEVELS))
    emit('uint16_t', 'ZUDIFIX_DAVU_rc_cdf', flat(RC_CDF))
    emit('uint16_t', 'ZUDIFIX_DAVU_gain_cdf', GAIN_CDF)
    emit('int32_t', 'ZUDIFIX_DAVU_gain2_lev', GAIN2_LEV)
    emit('int32_t', 'ZUDIFIX_DAVU_gain2_bound', GAIN2_BOUND)
    cosine = cosine_q9()
    emit('int16_t', 'ZUDIFIX_DAVU_cosine', flat(cosine))

    # Pitch gains: cdf and reconstruction values trained (closed forms where no frame fell).
    assert PITCH_GAIN_BISECTION & (PITCH_GAIN_BISECTION - 1) == 0
    assert PITCH_GAIN_CDF_SIZE == PITCH_GAIN_BISECTION - 1 and 144 <= PITCH_GAIN_BISECTION - 2
    widths = histogram_widths(T['pitch_gain_hist'])
    pg_cdf = cdf_of(widths, PITCH_GAIN_CDF_SIZE)
    emit('uint16_t', 'ZUDIFIX_DAVU_PitchGain_cdf', pg_cdf)
    gains = pitch_gains()
    for n in range(4):
        trained = T['pitch_gain_mean_%d' % n]
        gains[n] = [min(PITCH_GAIN_CAP, max(0, t)) if t >= 0 else g for g, t in zip(gains[n], trained)]
    gains[0][:4] = PITCH_GAIN1_QUOTED
    for n in range(4):
        emit('int16_t', 'ZUDIFIX_DAVU_pitchGain%d' % (n + 1), gains[n])

    # Pitch lags: cdfs of the four coefficients from the index histograms and the reconstruction
    # values of the 2nd and 4th from the cell means (the closed forms where training has none:
    # Laplacian cdfs and the transform's inverse of q_i, q << (10 - b)).
    for name, (lower, upper, _, size, b) in LAG_LIMITS.items():
        nsym = [upper[i] - lower[i] + 1 for i in range(4)]
        sizes = LAG_CDF_SIZES[name]
        assert size == sizes[0] + 1 and size & (size - 1) == 0
        assert nsym[0] + 1 <= sizes[0] and nsym[0] <= size - 2
        for i in range(4):
            scale = [nsym[0] / 3.0, 2.0, 1.0, 1.5][i]
            hist = T.get('lag_hist_%s_%d' % (name, i))
            if hist is not None and nsym[i] > 1:
                assert len(hist) == nsym[i]
                w = histogram_widths(hist)
            else:
                w = laplace_widths(nsym[i], (nsym[i] - 1) / 2.0 if i == 0 else -lower[i], scale)
            emit('uint16_t', 'ZUDIFIX_DAVU_PitchLag_cdf%d_%s' % (i + 1, name), cdf_of(w, sizes[i]))
        out.append('extern const uint16_t* const ZUDIFIX_DAVU_PitchLag_ptr_%s[4] = {\n    %s};\n\n' % (
            name, ', '.join('ZUDIFIX_DAVU_PitchLag_cdf%d_%s' % (i + 1, name) for i in range(4))))
        for i, coeff in ((1, 2), (3, 4)):
            n = LAG_MEAN_SIZES[name][0 if i == 1 else 1]
            assert n >= nsym[i]
            means = [(k + lower[i]) * (1 << (10 - b)) for k in range(n)]
            trained = T.get('lag_mean_%s_%d' % (name, i))
            if trained is not None:
                assert len(trained) == nsym[i]
                means[:nsym[i]] = trained
            assert all(-32768 <= v <= 32767 for v in means)
            emit('int16_t', 'ZUDIFIX_DAVU_mean_Lag%d_%s' % (coeff, name), means)

    # LPC shape and gain models: model 0 (the one the encoder uses) trained; models 1 and 2 keep
    # the closed forms with the trained transforms.
    t2 = T['t2_shape']
    t1 = T['t1_shape']
    t2g = T['t2_gain']
    shape_cdf, shape_ptr, shape_init, shape_off, shape_lev = [], [], [], [], []
    gain_cdf, gain_ptr, gain_init, gain_off, gain_lev = [], [], [], [], []
    quant_min_shape, max_ind_shape, code_len_shape, code_len_gain = [], [], [], []
    for model in range(3):
        # Shape: model 0's last coefficient has one level past its largest index (the encoder
        # never forms it; the code-length table stops before it).
        if model == 0:
            max_ind_shape = T['shape_max_ind']
            quant_min_shape = T['shape_quant_min']
            counts = [m + 1 for m in max_ind_shape]
            counts[-1] += 1
        else:
            counts = apportion(shape_weights(), SHAPE_LEVELS[model], 3)
        offset = 0
        for k in range(N_SHAPE):
            if model == 0:
                w = histogram_widths(T['shape_hist_%d' % k] + [0] * (counts[k] - max_ind_shape[k] - 1))
                centre = max(range(max_ind_shape[k] + 1), key=lambda i: T['shape_hist_%d' % k][i])
                levels = T['shape_level_q10_%d' % k] + [(counts[k] - 1 - quant_min_shape[k]) << 10] * (
                    counts[k] - max_ind_shape[k] - 1)
            else:
                centre = (counts[k] - 1) // 2
                w = laplace_widths(counts[k], centre, max(0.7, counts[k] / 6.0))
                levels = [(i - centre) << 10 for i in range(counts[k])]
            shape_ptr.append(len(shape_cdf))
            shape_cdf += cdf_of(w)
            shape_init.append(centre)
            shape_off.append(offset)
            shape_lev += levels
            if model == 0:
                code_len_shape += code_lengths_q11(w)[:max_ind_shape[k] + 1]
            offset += counts[k]
        assert offset == SHAPE_LEVELS[model]
        # Gains.
        if model == 0:
            counts = [m + 1 for m in MAX_IND_GAIN]
            centres = QUANT_MIN_GAIN
        else:
            counts = apportion([m + 1 for m in MAX_IND_GAIN], GAIN_LEVELS[model], 3)
            centres = [(c - 1) // 2 for c in counts]
        offset = 0
        for k in range(N_GAIN):
            if model == 0:
                w = histogram_widths(T['gain_hist_%d' % k])
                start = max(range(counts[k]), key=lambda i: T['gain_hist_%d' % k][i])
                levels = T['gain_level_q17_%d' % k]
            else:
                w = laplace_widths(counts[k], centres[k], max(0.7, counts[k] / 6.0))
                start = centres[k]
                levels = [(i - centres[k]) << 17 for i in range(counts[k])]
            gain_ptr.append(len(gain_cdf))
            gain_cdf += cdf_of(w)
            gain_init.append(start)
            gain_off.append(offset)
            gain_lev += levels
            if model == 0:
                code_len_gain += code_lengths_q11(w)
            offset += counts[k]
        assert offset == GAIN_LEVELS[model]

    # What the decoder and encoder index must exist.
    assert len(shape_cdf) == 2059 and len(gain_cdf) == 1212
    assert len(shape_lev) == 1735 and len(gain_lev) == 1176
    assert len(code_len_shape) == SHAPE_CODE_LEN and len(code_len_gain) == GAIN_CODE_LEN
    for m in range(3):
        assert OFLEVELS_SHAPE[m] == sum(SHAPE_LEVELS[:m]) and OFLEVELS_GAIN[m] == sum(GAIN_LEVELS[:m])
    for k in range(N_SHAPE):
        top = OFLEVELS_SHAPE[0] + shape_off[k] + max_ind_shape[k]
        assert top < SHAPE_CODE_LEN and top < OFLEVELS_SHAPE[1]
        assert 0 <= quant_min_shape[k] <= max_ind_shape[k]
    for k in range(N_GAIN):
        top = OFLEVELS_GAIN[0] + gain_off[k] + MAX_IND_GAIN[k]
        assert top < GAIN_CODE_LEN and top < OFLEVELS_GAIN[1]
    assert all(-32768 <= v <= 32767 for v in shape_lev)
    assert all(-2**31 <= v < 2**31 for v in gain_lev)
    # On these grids the encoder's and the decoder's reconstructions agree to the bit.
    assert all(v % 256 == 0 for v in shape_lev) and all(v % 65536 == 0 for v in gain_lev)
    for t, n in ((t1, 18), (t2, 6), (t2g, 6)):
        assert len(t) == n * n and all(-32768 <= v <= 32767 for v in t)
    assert all(0 <= v <= PITCH_GAIN_CAP for g in gains for v in g)
    for cdf in [BW_CDF, FRAME_LENGTH_CDF, MODEL_CDF, GAIN_CDF] + RC_CDF:
        assert cdf[0] == 0 and cdf[-1] == 65535 and all(a < b for a, b in zip(cdf, cdf[1:]))

    emit('uint16_t', 'DAVU_cdf_shape_30', shape_cdf)
    out.append(c_pointers('DAVU_cdf_ptr_shape', 'DAVU_cdf_shape_30', shape_ptr))
    emit('uint16_t', 'DAVU_init_index_shape_30', shape_init)
    emit('uint16_t', 'DAVU_Offset_shape', shape_off)
    emit('int16_t', 'DAVU_Quant_min_shape', quant_min_shape)
    emit('int16_t', 'DAVU_Max_Ind_shape', max_ind_shape)
    emit('int16_t', 'DAVU_levels_shapeQ10', shape_lev)
    emit('uint16_t', 'DAVU_code_len_shapeQ11', code_len_shape)
    emit('uint16_t', 'DAVU_cdf_gain_30', gain_cdf)
    out.append(c_pointers('DAVU_cdf_ptr_gain_30', 'DAVU_cdf_gain_30', gain_ptr))
    emit('uint16_t', 'DAVU_init_index_gain_30', gain_init)
    emit('uint16_t', 'DAVU_Offset_gain', gain_off)
    emit('int32_t', 'DAVU_levels_gainQ17', gain_lev)
    emit('uint16_t', 'DAVU_code_len_gainQ11', code_len_gain)
    emit('int16_t', 'DAVU_T1_shapeQ15', t1 * 3, 18)
    emit('int16_t', 'DAVU_T2_shapeQ15', t2 * 3, 6)
    emit('int16_t', 'DAVU_T2_gainQ15', t2g * 3, 6)
    emit('int32_t', 'DAVU_means_shapeQ17', T['shape_means'] * 3)
    emit('int16_t', 'DAVU_means_gainQ8', T['gain_means'] * 3)
    out.append('}\n')
    with open(OUT, 'w') as f:
        f.write(''.join(out))


def read_trained():
    """The named tables of trained.txt (written by train.py)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'trained.txt')
    tables = {}
    for line in open(path):
        if line.strip() and not line.startswith('#'):
            name, *values = line.split()
            tables[name] = [int(v) for v in values]
    assert len(tables['gain_means']) == N_GAIN and len(tables['shape_means']) == N_SHAPE
    assert all(-32768 <= v <= 32767 for v in tables['gain_means'])
    assert sum(m + 1 for m in tables['shape_max_ind']) == SHAPE_CODE_LEN
    return tables


T = read_trained()


if __name__ == '__main__':
    main()
