#!/usr/bin/env python3
"""The pixels of a picture shown at the display's own pixels.

  pixels.py make FILE WIDTH HEIGHT CELL   writes a PNG checkerboard of black and
                                          white cells of CELL pixels
  pixels.py check SHOT.rgb SCREEN_W X Y W H CELL
                                          looks at the box WxH+X+Y of a raw RGB
                                          screenshot SCREEN_W wide: prints the
                                          pixels that are neither black nor
                                          white, and the cell edges that are
                                          not CELL apart ("0 0" when crisp)
"""
import struct
import sys
import zlib


def make(path, width, height, cell):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = []
    for y in range(height):
        row = bytes(255 if ((x // cell) + (y // cell)) % 2 else 0 for x in range(width))
        rows.append(b"\0" + row)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 6)))
        f.write(chunk(b"IEND", b""))


def check(shot, screen_w, x0, y0, w, h, cell):
    data = open(shot, "rb").read()
    grey = 0
    runs = 0
    for y in range(y0, y0 + h):
        line = data[(y * screen_w + x0) * 3:(y * screen_w + x0 + w) * 3]
        values = line[0::3]
        grey += sum(1 for v in values if v not in (0, 255))
        # Along a row, the colour changes every CELL pixels.
        run = 1
        for i in range(1, len(values)):
            if values[i] == values[i - 1]:
                run += 1
            else:
                if run != cell and i - run > 0:
                    runs += 1
                run = 1
    print(grey, runs)


if sys.argv[1] == "make":
    make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
else:
    check(sys.argv[2], *(int(a) for a in sys.argv[3:9]))
