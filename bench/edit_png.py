#!/usr/bin/env python3
"""Pictures for the texture edit benchmark, without image libraries.

  edit_png.py noise WIDTH HEIGHT SEED OUT      a noisy RGBA picture, alpha varying too
  edit_png.py corner IN OUT SIZE SEED          IN with its top-left SIZE x SIZE pixels replaced
                                               by noise: only the rows up to SIZE are decoded
                                               and written again, the others are kept as they
                                               are
"""
import random
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, width, height, rows):
    """rows: the filtered scanlines, each with its filter byte."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 6)))
        out.write(chunk(b"IEND", b""))


def noise(width, height, seed, out):
    """Gradients in every channel, alpha too, with noise of up to 16 levels on top: a picture
    whose every block has colours of its own, like a photo, not pure noise."""
    rng = random.Random(seed)
    rows = []
    for y in range(height):
        jitter = rng.randbytes(width * 4)
        row = bytearray(width * 4)
        for x in range(width):
            base = ((x * 255) // width, (y * 255) // height, ((x + y) * 127) // width,
                    64 + ((x ^ y) & 127))
            for c in range(4):
                row[x * 4 + c] = min(255, base[c] + (jitter[x * 4 + c] & 15))
        rows.append(b"\x00" + bytes(row))
    write_png(out, width, height, rows)


def read_png(path):
    data = open(path, "rb").read()
    pos = 8
    idat = []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 6:
                sys.exit("only 8-bit RGBA pictures")
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4 + 1
    return width, height, [raw[i * stride:(i + 1) * stride] for i in range(height)]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(row, previous):
    kind, data = row[0], bytearray(row[1:])
    for i in range(len(data)):
        a = data[i - 4] if i >= 4 else 0
        b = previous[i]
        c = previous[i - 4] if i >= 4 else 0
        if kind == 1:
            data[i] = (data[i] + a) & 255
        elif kind == 2:
            data[i] = (data[i] + b) & 255
        elif kind == 3:
            data[i] = (data[i] + ((a + b) >> 1)) & 255
        elif kind == 4:
            data[i] = (data[i] + paeth(a, b, c)) & 255
    return data


def corner(path, out, size, seed):
    width, height, rows = read_png(path)
    rng = random.Random(seed)
    previous = bytearray(width * 4)
    # Rows up to `size` change; row `size` is written again too, as its filter may read the
    # row above. Each row is decoded against the row above as it was.
    for y in range(min(size + 1, height)):
        previous = unfilter(rows[y], previous)
        edited = bytearray(previous)
        if y < size:
            edited[:size * 4] = rng.randbytes(size * 4)
        rows[y] = b"\x00" + bytes(edited)
    write_png(out, width, height, rows)


if __name__ == "__main__":
    if sys.argv[1] == "noise":
        noise(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        corner(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
