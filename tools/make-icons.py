#!/usr/bin/env python3
"""Draws the program icon (three faders) as SVG, PNGs and a Windows .ico.

The shapes are defined once, on a 32-unit grid; PNGs are rendered with 8x8
supersampling, using only the standard library. Run it after changing them:
    python3 tools/make-icons.py
"""
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "ui" / "resources" / "icons"

BACKGROUND = (0x1E, 0x26, 0x30)
TRACK = (0x6B, 0x76, 0x82)
KNOB = (0xF5, 0xB0, 0x41)
KNOB_LINE = (0x5A, 0x3A, 0x06)

# (x, y, width, height, corner radius, colour), drawn in order.
SHAPES = [(1, 1, 30, 30, 5, BACKGROUND)]
for x, knob_y in ((8, 18), (16, 9), (24, 14)):
    SHAPES.append((x - 1, 5, 2, 22, 1, TRACK))
    SHAPES.append((x - 4, knob_y, 8, 5, 1.5, KNOB))
    SHAPES.append((x - 3, knob_y + 2, 6, 1, 0, KNOB_LINE))


def inside(shape, px, py):
    x, y, w, h, r, _ = shape
    if not (x <= px < x + w and y <= py < y + h):
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(size, samples=8):
    scale = 32.0 / size
    pixels = bytearray()
    for row in range(size):
        pixels.append(0)  # PNG filter: none
        for col in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    px = (col + (sx + 0.5) / samples) * scale
                    py = (row + (sy + 0.5) / samples) * scale
                    colour = None
                    for shape in SHAPES:
                        if inside(shape, px, py):
                            colour = shape[5]
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                pixels += bytes(round(c / acc[3]) for c in acc[:3])
            else:
                pixels += b"\0\0\0"
            pixels.append(round(alpha * 255))
    return bytes(pixels)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def svg():
    def hexcolour(c):
        return "#%02x%02x%02x" % c

    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">']
    for x, y, w, h, r, colour in SHAPES:
        parts.append(f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" '
                     f'fill="{hexcolour(colour)}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return header + entries + data


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    images = []
    for size in (16, 32, 48):
        image = png(size)
        (OUT / f"q7341-demo-{size}.png").write_bytes(image)
        images.append((size, image))
    (OUT / "q7341-demo.svg").write_text(svg())
    (OUT / "q7341-demo.ico").write_bytes(ico([i for i in images if i[0] in (16, 32)]))


if __name__ == "__main__":
    main()
