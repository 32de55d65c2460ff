#!/usr/bin/env python3
"""Writes a PNG whose middle is a checkerboard of single black and white
pixels inside a flat frame of one colour (found on the screen as the flat
images are). Shown at its own size, one image pixel to one screen pixel,
neighbouring screen pixels of the middle differ fully; scaled anywhere on the
way, they blur. Args: file, frame colour as RRGGBB, width, height, frame width."""
import struct
import sys
import zlib

path, colour = sys.argv[1], bytes.fromhex(sys.argv[2])
width, height, frame = (int(v) for v in sys.argv[3:6])
black, white = b"\0\0\0", b"\xff\xff\xff"


def row(y):
    if y < frame or y >= height - frame:
        return b"\0" + colour * width
    middle = b"".join(black if (x + y) % 2 else white for x in range(frame, width - frame))
    return b"\0" + colour * frame + middle + colour * frame


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


data = zlib.compress(b"".join(row(y) for y in range(height)), 6)
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", data))
    f.write(chunk(b"IEND", b""))
