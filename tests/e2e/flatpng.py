#!/usr/bin/env python3
"""Writes a PNG of one flat colour, of any size: ImageMagick refuses large ones
under its default resource policy. Args: file, colour as RRGGBB, width, height,
and optionally the bit depth, 8 (the default) or 16."""
import struct
import sys
import zlib

path, colour = sys.argv[1], bytes.fromhex(sys.argv[2])
width, height = int(sys.argv[3]), int(sys.argv[4])
depth = int(sys.argv[5]) if len(sys.argv) > 5 else 8
if depth == 16:  # each sample twice: the same colour at 8 bits
    colour = bytes(b for c in colour for b in (c, c))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


row = b"\0" + colour * width
z = zlib.compressobj(6)
data = b"".join(z.compress(row) for _ in range(height)) + z.flush()
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", data))
    f.write(chunk(b"IEND", b""))
