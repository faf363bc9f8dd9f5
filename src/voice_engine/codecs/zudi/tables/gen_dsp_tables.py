#!/usr/bin/python3
"""Writes ../zudi_dsp_tables.cpp: transform twiddles, the FFT output order and the analysis window."""
import math
import os

N = 240


def q14(v):
    return int(math.floor(16384.0 * v + 0.5))


def pchip(xs, ys, x):
    """Monotone cubic through the knots (Fritsch-Carlson), flat at local extrema."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0] = d[0]
    m[-1] = d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    for i in range(n - 1):
        if xs[i] <= x <= xs[i + 1]:
            t = (x - xs[i]) / h[i]
            h00 = 2 * t ** 3 - 3 * t ** 2 + 1
            h10 = t ** 3 - 2 * t ** 2 + t
            h01 = -2 * t ** 3 + 3 * t ** 2
            h11 = t ** 3 - t ** 2
            return h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]
    raise ValueError(x)


cos1 = [q14(math.cos(math.pi * k / 240)) for k in range(240)]
sin1 = [q14(math.sin(math.pi * k / 240)) for k in range(240)]
cos2 = [q14((-1) ** k * math.sin(math.pi * (2 * k + 1) / 480)) for k in range(120)]
sin2 = [q14((-1) ** k * math.cos(math.pi * (2 * k + 1) / 480)) for k in range(120)]
costab = [q14(math.cos(2 * math.pi * k / 240)) for k in range(240)]
sort = [0] * 240
for a in range(4):
    for b in range(3):
        for c in range(5):
            for d in range(4):
                sort[a + 4 * b + 12 * c + 60 * d] = 60 * a + 20 * b + 4 * c + d
assert sorted(sort) == list(range(240))

knots_x = [0, 5, 120, 201, 240, 255]
knots_y = [0, 1, 6974, 19908, 9583, 333]
window = [int(math.floor(pchip(knots_x, knots_y, i) + 0.5)) for i in range(256)]
for x, y in zip(knots_x, knots_y):
    assert window[x] == y, (x, window[x], y)
assert max(window) == 19908 and window.index(19908) == 201
assert all(window[i] <= window[i + 1] for i in range(201))
assert all(window[i] >= window[i + 1] for i in range(201, 255))


def emit(name, ctype, values):
    lines = ["const %s %s[%d] = {" % (ctype, name, len(values))]
    for i in range(0, len(values), 12):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + 12]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


out = ["// Written by tables/gen_dsp_tables.py; do not edit.\n",
       '#include "voice_engine/codecs/zudi/zudi_transform.h"\n\n',
       emit("ZUDIFIX_DAVU_cosTab1", "int16_t", cos1),
       emit("ZUDIFIX_DAVU_sinTab1", "int16_t", sin1),
       emit("ZUDIFIX_DAVU_cosTab2", "int16_t", cos2),
       emit("ZUDIFIX_DAVU_sinTab2", "int16_t", sin2),
       emit("costabFFTQ14", "int16_t", costab),
       emit("sort_tab_FFT", "int16_t", sort),
       emit("WindowQ21", "int16_t", window)]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "zudi_dsp_tables.cpp"), "w") as f:
    f.write("\n".join(out))
