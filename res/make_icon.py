#!/usr/bin/env python3
"""Draws VorbelKlarix's icon: a stack of registry blocks with a check mark.

Writes one .ico holding six pictures, 16x16 and 32x32 pixels at 4, 8 and 32
bits per pixel. The 32-bit pictures carry an alpha channel; the 4- and 8-bit
ones a palette and a transparency mask. Only the standard library is used and
nothing depends on time, locale or hash order, so every run writes the same
bytes.

With a second argument, also writes the pictures as the resource script
takes them when both icon groups share one set: picture-N.bin (N = 1..6, the
RT_ICON resources' ids) and group.bin (the group directory naming them).

usage: make_icon.py OUTPUT.ico [PIECES_DIR]
"""

import os
import struct
import sys

# The picture is laid out on a 16-unit grid so that its edges fall on whole
# pixels at 16x16; at 32x32 every unit is two pixels.
GRID = 16
SAMPLES = 8  # supersamples per pixel along each axis

# Three registry blocks, stacked like drawers, each a rectangle
# (left, top, right, bottom) in grid units.
BLOCKS = [(1, 1, 11, 5), (1, 5, 11, 9), (1, 9, 11, 13)]

# The check mark: a thick polyline, drawn with a dark rim so that it stands
# out against the blocks it overlaps.
CHECK = [(6.0, 10.0), (9.0, 13.0), (15.0, 5.0)]

# Colours for the 8- and 32-bit pictures, with shading.
FULL_COLOURS = {
    "block_outline": (16, 40, 96),
    "block_top": (120, 170, 240),
    "block_bottom": (40, 90, 200),
    "block_handle": (230, 236, 248),
    "check_rim": (0, 70, 0),
    "check_fill": (40, 200, 40),
}

# The same picture in the 16 standard colours, flat, for the 4-bit ones:
# shading would only dither into unrelated greys.
VGA_COLOURS = {
    "block_outline": (0, 0, 128),
    "block_top": (0, 0, 255),
    "block_bottom": (0, 0, 255),
    "block_handle": (255, 255, 255),
    "check_rim": (0, 128, 0),
    "check_fill": (0, 255, 0),
}


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    cx, cy = ax + t * dx - px, ay + t * dy - py
    return (cx * cx + cy * cy) ** 0.5


def _lerp(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def _sample(x, y, px, colours):
    """Colour (r, g, b) and opacity (0 or 1) at grid point x, y; px is one
    pixel's size in grid units, so rims stay one pixel wide at any size."""
    colour, opaque = (0, 0, 0), 0
    for left, top, right, bottom in BLOCKS:
        if left <= x < right and top <= y < bottom + px:
            if (x < left + px or x >= right - px or y < top + px
                    or y >= bottom):
                colour = colours["block_outline"]
            elif (right - 4 <= x < right - 2 and
                  (top + bottom) / 2 - px <= y < (top + bottom) / 2 + px):
                colour = colours["block_handle"]
            else:
                colour = _lerp(colours["block_top"], colours["block_bottom"],
                               (y - top) / (bottom - top))
            opaque = 1
    distance = min(_segment_distance(x, y, *CHECK[i], *CHECK[i + 1])
                   for i in range(len(CHECK) - 1))
    if distance < 1.0 + px:
        colour = colours["check_fill" if distance < 1.0 else "check_rim"]
        opaque = 1
    return colour, opaque


def render(size, colours):
    """Rows of (r, g, b, a) pixels, top row first, each channel 0..255."""
    scale = GRID / size
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            r = g = b = a = 0.0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) * scale
                    y = (j + (sj + 0.5) / SAMPLES) * scale
                    (cr, cg, cb), opaque = _sample(x, y, scale, colours)
                    r, g, b, a = r + cr * opaque, g + cg * opaque, \
                        b + cb * opaque, a + opaque
            if a:
                pixel = (round(r / a), round(g / a), round(b / a),
                         round(255 * a / (SAMPLES * SAMPLES)))
            else:
                pixel = (0, 0, 0, 0)
            row.append(pixel)
        rows.append(row)
    return rows


# The 16 colours of the standard VGA palette.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128),
       (128, 0, 128), (0, 128, 128), (192, 192, 192), (128, 128, 128),
       (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]


def palette(bits):
    if bits == 4:
        return VGA
    steps = (0, 51, 102, 153, 204, 255)
    cube = [(r, g, b) for r in steps for g in steps for b in steps]
    greys = [(v, v, v) for v in range(8, 248, 10)]
    return VGA + cube + greys


def _nearest(colour, colours):
    best, best_distance = 0, None
    for index, (r, g, b) in enumerate(colours):
        d = (r - colour[0]) ** 2 + (g - colour[1]) ** 2 + (b - colour[2]) ** 2
        if best_distance is None or d < best_distance:
            best, best_distance = index, d
    return best


def _padded(data):
    return data + b"\0" * (-len(data) % 4)


def _and_mask(pixels, transparent):
    """The 1-bit mask, bottom row first: a set bit lets the screen show."""
    out = b""
    for row in reversed(pixels):
        bits = bytearray((len(row) + 7) // 8)
        for i, pixel in enumerate(row):
            if transparent(pixel):
                bits[i // 8] |= 0x80 >> (i % 8)
        out += _padded(bytes(bits))
    return out


def dib(pixels, bits):
    """One icon picture: header, palette, colour bitmap and mask."""
    size = len(pixels)
    if bits == 32:
        colours = b""
        xor = b"".join(
            bytes((b, g, r, a) if a else (0, 0, 0, 0))
            for row in reversed(pixels) for r, g, b, a in row)
        mask = _and_mask(pixels, lambda p: p[3] == 0)
    else:
        table = palette(bits)
        colours = b"".join(bytes((b, g, r, 0)) for r, g, b in table)
        colours += b"\0" * (4 * (2 ** bits - len(table)))
        opaque = lambda p: p[3] >= 128
        xor = b""
        for row in reversed(pixels):
            indexes = [_nearest(p, table) if opaque(p) else 0 for p in row]
            if bits == 4:
                packed = bytes((indexes[i] << 4) | indexes[i + 1]
                               for i in range(0, size, 2))
            else:
                packed = bytes(indexes)
            xor += _padded(packed)
        mask = _and_mask(pixels, lambda p: not opaque(p))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + colours + xor + mask


def icon_file(pictures):
    """pictures: (size, bits, dib bytes) in directory order."""
    out = struct.pack("<HHH", 0, 1, len(pictures))
    offset = 6 + 16 * len(pictures)
    body = b""
    for size, bits, data in pictures:
        count = 16 if bits == 4 else 0
        out += struct.pack("<BBBBHHII", size, size, count, 0, 1, bits,
                           len(data), offset + len(body))
        body += data
    return out + body


def group_directory(pictures):
    """An RT_GROUP_ICON directory: the .ico's, but each entry names its
    picture by resource id (1-based, in order) instead of a file offset."""
    out = struct.pack("<HHH", 0, 1, len(pictures))
    for number, (size, bits, data) in enumerate(pictures, start=1):
        count = 16 if bits == 4 else 0
        out += struct.pack("<BBBBHHIH", size, size, count, 0, 1, bits,
                           len(data), number)
    return out


def write_pieces(directory, pictures):
    os.makedirs(directory, exist_ok=True)
    for number, (_, _, data) in enumerate(pictures, start=1):
        with open(os.path.join(directory, "picture-%d.bin" % number), "wb") as out:
            out.write(data)
    with open(os.path.join(directory, "group.bin"), "wb") as out:
        out.write(group_directory(pictures))


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    pictures = []
    for size in (32, 16):
        for bits in (4, 8, 32):
            colours = VGA_COLOURS if bits == 4 else FULL_COLOURS
            pictures.append((size, bits, dib(render(size, colours), bits)))
    with open(argv[1], "wb") as out:
        out.write(icon_file(pictures))
    if len(argv) == 3:
        write_pieces(argv[2], pictures)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
