#!/usr/bin/env python3
"""Writes the executable's icon: one .ico with 32-bit images of 256, 128, 64, 48, 32 and 16
pixels. From a square 8-bit RGBA PNG when one is given (the default icon of the app),
otherwise from a drawn quill on a rounded square."""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 64, 48, 32, 16)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"{path}: only 8-bit RGBA PNG without interlacing is read")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def from_png(png, size):
    """Area average of the source over each target pixel: (r, g, b, a) rows, top first."""
    width, height, rows = png
    out = []
    for y in range(size):
        y0, y1 = y * height // size, max((y + 1) * height // size, y * height // size + 1)
        row = []
        for x in range(size):
            x0, x1 = x * width // size, max((x + 1) * width // size, x * width // size + 1)
            acc, n = [0, 0, 0, 0], 0
            for sy in range(y0, y1):
                line = rows[sy]
                for sx in range(x0, x1):
                    a = line[sx * 4 + 3]
                    for k in range(3):
                        acc[k] += line[sx * 4 + k] * a
                    acc[3] += a
                    n += 1
            alpha = acc[3]
            row.append(tuple(acc[k] // alpha if alpha else 0 for k in range(3)) + (alpha // n,))
        out.append(row)
    return out


def drawn(size):
    """A white quill across a blue rounded square, sampled 3 x 3 per pixel."""
    def colour_at(u, v):  # u, v in 0..1, v downwards
        r, inside = 0.2, True
        cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
        inside = (u - cx) ** 2 + (v - cy) ** 2 <= r * r
        if not inside:
            return None
        # The feather: an ellipse along the diagonal from lower left to upper right.
        s, t = (u - 0.5 + v - 0.5) / math.sqrt(2), (u - 0.5 - (v - 0.5)) / math.sqrt(2)
        if (t / 0.36) ** 2 + ((s + 0.04) / 0.12) ** 2 <= 1 and t > -0.34:
            return (255, 255, 255)
        return (47, 93, 138)

    out = []
    for y in range(size):
        row = []
        for x in range(size):
            acc, hits = [0, 0, 0], 0
            for j in range(3):
                for i in range(3):
                    c = colour_at((x + (i + 0.5) / 3) / size, (y + (j + 0.5) / 3) / size)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            row.append(tuple(acc[k] // hits if hits else 0 for k in range(3)) + (hits * 255 // 9,))
        out.append(row)
    return out


def bmp_image(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_icon.py OUT.ico [SOURCE.png]")
    png = read_png(sys.argv[2]) if len(sys.argv) == 3 else None
    if png and png[0] != png[1]:
        sys.exit(f"{sys.argv[2]}: the icon must be square")
    images = [bmp_image(from_png(png, s) if png else drawn(s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


main()
