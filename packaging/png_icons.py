#!/usr/bin/env python3
"""Writes the application icon in the given square sizes from one PNG picture.

Usage: png_icons.py SOURCE.png OUTPUT_DIR SIZE...
Each size N becomes OUTPUT_DIR/NxN/apps/kelvoro-bridge.png (8-bit RGBA). A
picture that is not square is centred on a transparent square. Standard
library only; reads any non-interlaced PNG.
"""
import struct
import sys
import zlib
from pathlib import Path

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Returns (width, height, rows of RGBA tuples)."""
    data = Path(path).read_bytes()
    if data[:8] != SIGNATURE:
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, palette, trns, header = 8, [], b"", b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError(f"{path}: no IHDR chunk")
    width, height, depth, ctype, _, _, interlace = header
    if interlace or ctype not in CHANNELS or depth not in (1, 2, 4, 8, 16):
        raise ValueError(f"{path}: unsupported PNG (depth {depth}, colour type {ctype}, interlace {interlace}); "
                         "save it non-interlaced")
    channels = CHANNELS[ctype]
    bpp = max(1, channels * depth // 8)
    stride = (width * channels * depth + 7) // 8
    raw = zlib.decompress(b"".join(idat))
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            left = line[x - bpp] if x >= bpp else 0
            up = prev[x]
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                corner = prev[x - bpp] if x >= bpp else 0
                line[x] = (line[x] + paeth(left, up, corner)) & 0xFF
        rows.append(to_rgba(samples(line, depth, width * channels), channels, ctype, depth, palette, trns))
        prev = line
    return width, height, rows


def samples(line, depth, count):
    if depth == 8:
        return list(line[:count])
    if depth == 16:
        return [line[2 * k] << 8 | line[2 * k + 1] for k in range(count)]
    per_byte, mask = 8 // depth, (1 << depth) - 1
    return [(line[k // per_byte] >> (8 - depth * (k % per_byte + 1))) & mask for k in range(count)]


def to_rgba(values, channels, ctype, depth, palette, trns):
    pixels = [tuple(values[k:k + channels]) for k in range(0, len(values), channels)]
    if ctype == 3:
        return [tuple(palette[3 * v:3 * v + 3]) + (trns[v] if v < len(trns) else 255,) for (v,) in pixels]
    top = (1 << depth) - 1
    key = struct.unpack(f">{channels}H", trns) if trns and ctype in (0, 2) else None

    def byte(v):
        return v * 255 // top

    if ctype == 0:
        return [(byte(v),) * 3 + (0 if (v,) == key else 255,) for (v,) in pixels]
    if ctype == 2:
        return [tuple(map(byte, p)) + (0 if p == key else 255,) for p in pixels]
    if ctype == 4:
        return [(byte(v),) * 3 + (byte(a),) for v, a in pixels]
    return [tuple(map(byte, p)) for p in pixels]


def resize(width, height, rows, size):
    """Scales the picture to fit a size x size square, averaging over the
    source pixels that fall into each target pixel (colours weighted by alpha)."""
    scale = size / max(width, height)
    tw, th = max(1, round(width * scale)), max(1, round(height * scale))
    ox, oy = (size - tw) // 2, (size - th) // 2
    sums = [[[0, 0, 0, 0, 0] for _ in range(tw)] for _ in range(th)]
    for sy, row in enumerate(rows):
        target_row = sums[sy * th // height]
        for sx, (r, g, b, a) in enumerate(row):
            acc = target_row[sx * tw // width]
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
            acc[4] += 1
    out = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for ty in range(th):
        for tx in range(tw):
            r, g, b, a, n = sums[ty][tx]
            if n == 0:  # enlarging: the nearest source pixel
                out[oy + ty][ox + tx] = rows[ty * height // th][tx * width // tw]
            elif a == 0:
                out[oy + ty][ox + tx] = (0, 0, 0, 0)
            else:
                out[oy + ty][ox + tx] = (round(r / a), round(g / a), round(b / a), round(a / n))
    return out


def write_png(path, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    width, height, rows = read_png(argv[1])
    for size in map(int, argv[3:]):
        write_png(Path(argv[2]) / f"{size}x{size}" / "apps" / "kelvoro-bridge.png", resize(width, height, rows, size))


if __name__ == "__main__":
    main(sys.argv)
