#!/usr/bin/python3
"""Reads zudi_dump lines (stdin) and writes trained.txt: the mean log gain of each of the 12 gain
positions (Q8, natural log of gain / 2^17) and the mean of each of the 108 LARs (Q17). Frames
whose lower-band gain is that of silence (above the 90th percentile) are left out."""
import math
import os
import sys

rows = [list(map(int, line.split())) for line in sys.stdin if line.strip()]
assert rows, "no frames"
loud = sorted(r[0] for r in rows)[len(rows) * 9 // 10]
rows = [r for r in rows if r[0] <= loud]
gains = [round(sum(math.log(max(r[j], 1) / 131072.0) * 256 for r in rows) / len(rows)) for j in range(12)]
lars = [round(sum(r[20 + j] for r in rows) / len(rows)) for j in range(108)]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'trained.txt'), 'w') as f:
    f.write('# frames %d\n' % len(rows))
    f.write(' '.join(map(str, gains)) + '\n')
    f.write(' '.join(map(str, lars)) + '\n')
