#!/usr/bin/env python3
"""Reads the screen of $DISPLAY and prints how sharp the box WxH+X+Y (the
checkerboard of checkerpng.py as shown) is: the per cent of neighbouring
pixel pairs, across and down, whose brightness differs by more than half the
full range. A checkerboard shown pixel for pixel gives 100; one scaled up
with smoothing or decoded below the screen's pixels gives far less."""
import ctypes
import re
import sys

xl = ctypes.cdll.LoadLibrary("libX11.so.6")
xl.XOpenDisplay.restype = ctypes.c_void_p
xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
xl.XDefaultRootWindow.restype = ctypes.c_ulong
xl.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xl.XGetImage.restype = ctypes.c_void_p
xl.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                         ctypes.c_ulong, ctypes.c_int]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


w, h, x, y = (int(v) for v in re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", sys.argv[1]).groups())
d = xl.XOpenDisplay(None)
if not d:
    sys.exit("crisp: no X display")
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2
img = ctypes.cast(xl.XGetImage(d, xl.XDefaultRootWindow(d), x, y, w, h, ALL_PLANES, Z_PIXMAP),
                  ctypes.POINTER(XImage)).contents
if img.bits_per_pixel != 32:
    sys.exit("crisp: the screen is not 32 bits a pixel")
data = ctypes.string_at(img.data, img.bytes_per_line * h)
# Brightness as the sum of the three samples (0..765), one row at a time.
rows = [[sum(data[r * img.bytes_per_line + 4 * c : r * img.bytes_per_line + 4 * c + 3]) for c in range(w)]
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
