#!/usr/bin/env python3
"""Reads the screen of $DISPLAY and prints how sharp the box WxH+X+Y (the
checkerboard of checkerpng.py as shown) is: the per cent of neighbouring
pixel pairs, across and down, whose brightness differs by more than half the
full range. A checkerboard shown pixel for pixel gives 100; one scaled up
with smoothing or decoded below the screen's pixels gives far less."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # run with -I
sys.dont_write_bytecode = True  # nothing written into the source tree
from xscreen import grab  # noqa: E402

box = tuple(int(v) for v in re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", sys.argv[1]).groups())
data, stride, w, h = grab("crisp", box)
# Brightness as the sum of the three samples (0..765), one row at a time.
rows = [[sum(data[r * stride + 4 * c : r * stride + 4 * c + 3]) for c in range(w)]
        for r in range(h)]
sharp = pairs = 0
for r in range(h):
    for c in range(w):
        if c + 1 < w:
            pairs += 1
            sharp += abs(rows[r][c] - rows[r][c + 1]) > 382
        if r + 1 < h:
            pairs += 1
            sharp += abs(rows[r][c] - rows[r + 1][c]) > 382
print(round(100 * sharp / pairs) if pairs else 0)
