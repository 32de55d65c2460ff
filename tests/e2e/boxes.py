#!/usr/bin/env python3
"""Reads the screen of $DISPLAY and prints, for each colour given (RRGGBB),
the box WxH+X+Y around its pixels, or "-" when it is nowhere on the screen.
Much faster than ImageMagick's import under a compositing window manager."""
import ctypes
import sys

xl = ctypes.cdll.LoadLibrary("libX11.so.6")
xl.XOpenDisplay.restype = ctypes.c_void_p
xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
xl.XDefaultRootWindow.restype = ctypes.c_ulong
xl.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xl.XDefaultScreen.argtypes = [ctypes.c_void_p]
xl.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
xl.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
xl.XGetImage.restype = ctypes.c_void_p
xl.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                         ctypes.c_ulong, ctypes.c_int]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


d = xl.XOpenDisplay(None)
if not d:
    sys.exit("boxes: no X display")
screen = xl.XDefaultScreen(d)
w, h = xl.XDisplayWidth(d, screen), xl.XDisplayHeight(d, screen)
ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2
img = ctypes.cast(xl.XGetImage(d, xl.XDefaultRootWindow(d), 0, 0, w, h, ALL_PLANES, Z_PIXMAP),
                  ctypes.POINTER(XImage)).contents
if img.bits_per_pixel != 32:
    sys.exit("boxes: the screen is not 32 bits a pixel")
stride = img.bytes_per_line
data = ctypes.string_at(img.data, stride * h)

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
