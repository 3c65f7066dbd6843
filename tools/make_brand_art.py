#!/usr/bin/env python3
"""Draws the NovaTideHum brand art: the page logo and the application icons.

    python3 tools/make_brand_art.py [--out-dir <repo root>]

Writes web/logo.png (2000 x 2000), icons/32x32.png, icons/128x128.png, icons/128x128@2x.png
(256 x 256) and icons/icon.ico (one 16 x 16, 32-bit image). Standard library only: the picture is
a handful of shapes given as signed distances, each pixel's coverage taken from its distance to
the edge, so every size is drawn from the same description with clean edges and no resampling.

The picture: a dark badge ringed in cyan, an orange sun setting into a cyan tide, one dark swell
line across the water. Bold shapes, so it still reads as a sun over water at 16 to 28 pixels.
"""

import argparse
import math
import os
import struct
import sys
import zlib

DARK = (0x0A, 0x0A, 0x0F)
CYAN = (0x00, 0xAA, 0xFF)
DEEP_CYAN = (0x00, 0x6E, 0xB8)
ORANGE = (0xFF, 0x7A, 0x00)
SUN_TOP = (0xFF, 0xB0, 0x3C)

# Geometry in units of the image's side, origin top left.
CENTRE = 0.5
BADGE_R = 0.48
RING_INNER_R = 0.425
CONTENT_R = 0.395
SUN_X, SUN_Y, SUN_R = 0.5, 0.45, 0.17
SUN_BANDS = ((0.478, 0.492), (0.516, 0.534))  # dark bands across the sun's lower half
CREST_GAP = 0.028  # dark line above the water, parting it from the sun
SWELL_OFFSET, SWELL_WIDTH = 0.125, 0.04  # dark swell line inside the water


def crest(x):
    """Height of the water's surface at x, and its slope."""
    phase = 2.0 * math.pi * (x * 1.5 + 0.1)
    return 0.585 + 0.035 * math.sin(phase), 0.035 * 2.0 * math.pi * 1.5 * math.cos(phase)


def coverage(distance, pixel):
    """Share of a pixel inside a shape whose signed distance (negative inside) is given."""
    c = 0.5 - distance / pixel
    return 0.0 if c <= 0.0 else 1.0 if c >= 1.0 else c


def over(dst, colour, alpha):
    if alpha <= 0.0:
        return dst
    if alpha >= 1.0:
        return colour
    return tuple(d + (c - d) * alpha for d, c in zip(dst, colour))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def render(size):
    """RGBA rows, top to bottom, each a bytearray of size * 4 bytes."""
    pixel = 1.0 / size
    columns = []
    for col in range(size):
        x = (col + 0.5) * pixel
        height, slope = crest(x)
        columns.append((x, height, math.sqrt(1.0 + slope * slope)))

    rows = []
    for row in range(size):
        y = (row + 0.5) * pixel
        line = bytearray(size * 4)
        dy = y - CENTRE
        sun_dy = y - SUN_Y
        sun_tint = mix(SUN_TOP, ORANGE, min(max((y - (SUN_Y - SUN_R)) / (2 * SUN_R), 0.0), 1.0))
        band = 0.0
        for top, bottom in SUN_BANDS:
            band = max(band, coverage(max(top - y, y - bottom), pixel))
        for col, (x, height, stretch) in enumerate(columns):
            dx = x - CENTRE
            r = math.sqrt(dx * dx + dy * dy)
            badge = coverage(r - BADGE_R, pixel)
            if badge <= 0.0:
                continue
            colour = DARK
            colour = over(colour, CYAN, coverage(max(r - BADGE_R, RING_INNER_R - r), pixel))
            inside = coverage(r - CONTENT_R, pixel)
            if inside > 0.0:
                sun_d = math.sqrt((x - SUN_X) ** 2 + sun_dy * sun_dy) - SUN_R
                colour = over(colour, sun_tint, inside * coverage(sun_d, pixel))
                if band > 0.0:
                    colour = over(colour, DARK, inside * band * coverage(sun_d, pixel))
                # Signed distance below the crest, corrected for the wave's slope.
                below = (y - height) / stretch
                colour = over(colour, DARK, inside * coverage(-below - CREST_GAP, pixel))
                water = inside * coverage(-below, pixel)
                if water > 0.0:
                    depth = min(max((y - 0.55) / 0.35, 0.0), 1.0)
                    colour = over(colour, mix(CYAN, DEEP_CYAN, depth), water)
                    swell = abs(below - SWELL_OFFSET) - SWELL_WIDTH / 2
                    colour = over(colour, DARK, water * coverage(swell, pixel))
            at = col * 4
            line[at:at + 4] = bytes((round(colour[0]), round(colour[1]), round(colour[2]),
                                     round(badge * 255)))
        rows.append(line)
    return rows


def png_bytes(rows):
    """An 8-bit RGBA PNG; each row filtered with whichever of None, Sub and Up packs smaller."""
    height = len(rows)
    width = len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    previous = bytearray(width * 4)
    for line in rows:
        sub = bytes((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(line)))
        up = bytes((line[i] - previous[i]) & 0xFF for i in range(len(line)))
        candidates = [(0, bytes(line)), (1, sub), (2, up)]
        kind, data = min(candidates, key=lambda c: sum(b if b < 128 else 256 - b for b in c[1]))
        raw.append(kind)
        raw += data
        previous = line
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(rows):
    """One 16 x 16 image: BITMAPINFOHEADER (height counts both masks), BGRA bottom-up, AND mask."""
    size = len(rows)
    pixels = bytearray()
    for line in reversed(rows):
        for i in range(0, len(line), 4):
            r, g, b, a = line[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # all zero: the alpha channel decides
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask),
                       0, 0, 0, 0)
    image = info + bytes(pixels) + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    print(f"{path}: {len(data)} bytes")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--out-dir", default=default_root, help="repository root to write into")
    parser.add_argument("--only-icons", action="store_true", help="skip the large logo")
    args = parser.parse_args(argv)

    root = args.out_dir
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        write(os.path.join(root, "icons", name), png_bytes(render(size)))
    write(os.path.join(root, "icons", "icon.ico"), ico_bytes(render(16)))
    if not args.only_icons:
        write(os.path.join(root, "web", "logo.png"), png_bytes(render(2000)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
