#!/usr/bin/env python3
"""Draws src/assets/wordmark.png: "VESPERIA" in blocky pixel capitals, cyan on transparent,
494 x 64 RGBA. Deterministic: the same bytes on every run."""
import struct
import sys
import zlib

WIDTH, HEIGHT = 494, 64
CYAN = (0x48, 0xD7, 0xFF, 0xFF)
CELL = 9          # one font pixel is CELL x CELL image pixels
GAP = 2           # font pixels between letters

GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "I": ["111", "010", "010", "010", "010", "010", "111"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
}


def font_columns(word):
    """The word as a list of font-pixel columns, each a list of 7 booleans."""
    columns = []
    for index, letter in enumerate(word):
        rows = GLYPHS[letter]
        if index:
            columns.extend([[False] * 7] * GAP)
        for x in range(len(rows[0])):
            columns.append([rows[y][x] == "1" for y in range(7)])
    return columns


def render(word):
    columns = font_columns(word)
    left = (WIDTH - len(columns) * CELL) // 2
    top = (HEIGHT - 7 * CELL) // 2
    pixels = [[(0, 0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    for cx, column in enumerate(columns):
        for cy, lit in enumerate(column):
            if not lit:
                continue
            for y in range(top + cy * CELL, top + (cy + 1) * CELL):
                for x in range(left + cx * CELL, left + (cx + 1) * CELL):
                    pixels[y][x] = CYAN
    return pixels


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "src/assets/wordmark.png"
    with open(out, "wb") as f:
        f.write(png(render("VESPERIA")))
