#!/usr/bin/env python3
"""Reads the screen of $DISPLAY and prints, for each colour given (RRGGBB),
the box WxH+X+Y around its pixels, or "-" when it is nowhere on the screen."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # run with -I
sys.dont_write_bytecode = True  # nothing written into the source tree
from xscreen import grab  # noqa: E402

data, stride, w, h = grab("boxes")

for colour in sys.argv[1:]:
    r, g, b = bytes.fromhex(colour)
    pixel = bytes((b, g, r))  # little-endian xRGB: B, G, R, x
    left, right, top, bottom = w, -1, -1, -1
    for y in range(h):
        row = data[y * stride : y * stride + 4 * w]
        i = row.find(pixel)
        while i >= 0 and i % 4:
            i = row.find(pixel, i + 1)
        if i < 0:
            continue
        j = row.rfind(pixel)
        while j >= 0 and j % 4:
            j = row.rfind(pixel, 0, j + 2)
        left, right = min(left, i // 4), max(right, j // 4)
        if top < 0:
            top = y
        bottom = y
    print(f"{right - left + 1}x{bottom - top + 1}+{left}+{top}" if top >= 0 else "-")
