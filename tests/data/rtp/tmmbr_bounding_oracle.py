#!/usr/bin/python3
"""Brute-force bounding sets of TMMBR tuples (RFC 5104 section 3.5.4.2).

Each tuple (T kbit/s, O bytes) limits the media rate at r packets/s to 1000*T - 8*O*r. A tuple
belongs to the bounding set when, on some open interval of packet rates r >= 0, it is the
strictly lowest limit and that limit is still positive. The lower envelope is searched by exact
rational arithmetic at the midpoints between all breakpoints, not by the incremental method of the
code under test.

Prints one case a line: "T,O T,O ... | T,O T,O ..." (candidates | bounding set by rising overhead).
Sets where three limits meet in one point or a meeting point falls on a zero of the envelope are
skipped: there membership hangs on float rounding, not on the method.
"""
import random
import sys
from fractions import Fraction
from itertools import combinations


def limit(t, r):
    return 1000 * t[0] - 8 * t[1] * r


def breakpoints(tuples):
    points = {Fraction(0)}
    for a, b in combinations(tuples, 2):
        if a[1] != b[1]:
            points.add(Fraction(1000 * (a[0] - b[0]), 8 * (a[1] - b[1])))
    for t in tuples:
        if t[1] != 0:
            points.add(Fraction(1000 * t[0], 8 * t[1]))
    return sorted(p for p in points if p >= 0)


def degenerate(tuples):
    for a, b, c in combinations(tuples, 3):
        if len({a[1], b[1], c[1]}) == 3:
            p = Fraction(1000 * (a[0] - b[0]), 8 * (a[1] - b[1]))
            if limit(c, p) == limit(a, p):
                return True
    for a, b in combinations(tuples, 2):
        if a[1] != b[1]:
            p = Fraction(1000 * (a[0] - b[0]), 8 * (a[1] - b[1]))
            if p >= 0 and limit(a, p) == 0:
                return True
    return False


def bounding(tuples):
    points = breakpoints(tuples)
    samples = [(points[i] + points[i + 1]) / 2 for i in range(len(points) - 1)]
    samples.append(points[-1] + 1)
    members = set()
    for r in samples:
        values = sorted((limit(t, r), t) for t in tuples)
        if values[0][0] <= 0:
            continue
        if len(values) == 1 or values[0][0] < values[1][0]:
            members.add(values[0][1])
    return sorted(members, key=lambda t: (t[1], t[0]))


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 5104)
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    printed = 0
    while printed < cases:
        n = rng.randint(2, 9)
        tuples = set()
        while len(tuples) < n:
            tuples.add((rng.randint(30, 400), rng.randint(1, 80)))
        tuples = list(tuples)
        rng.shuffle(tuples)
        if degenerate(tuples):
            continue
        print(" ".join("%d,%d" % t for t in tuples) + " | " + " ".join("%d,%d" % t for t in bounding(tuples)))
        printed += 1


main()
