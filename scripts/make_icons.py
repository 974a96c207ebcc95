#!/usr/bin/env python3
"""Renders app/icons/icon.svg into the PNG, .ico and .icns files next to it.

Needs rsvg-convert (Debian package librsvg2-bin). Deterministic: rsvg-convert draws the
same pixels every run, ancillary PNG chunks (time, background, text) are dropped, and the
.ico and .icns containers are written here with no timestamps, so reruns give the same bytes.

Usage: scripts/make_icons.py [ICON_DIR]   (default: app/icons beside this script's repo)
"""
import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

SIZES = (16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 80, 96, 128, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Only these chunks carry the image; everything else may hold a timestamp or tool name.
CRITICAL_CHUNKS = (b"IHDR", b"IDAT", b"IEND")
# Apple icon types holding PNG data, by pixel size (Retina types reuse a larger render).
ICNS_ENTRIES = (
    (b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
    (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
    (b"ic14", 512),
)


def png_chunks(data):
    """Yields (kind, body) for each chunk of a PNG file."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        yield data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def strip_png(data, size):
    """Keeps only the image chunks, after checking the render is size x size 8-bit RGBA."""
    kept = []
    for kind, body in png_chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (width, height, depth, colour, interlace) != (size, size, 8, 6, 0):
                raise ValueError(f"unexpected render for {size} px: {width}x{height} "
                                 f"depth {depth} colour type {colour} interlace {interlace}")
        if kind in CRITICAL_CHUNKS:
            kept.append(chunk(kind, body))
    return PNG_SIGNATURE + b"".join(kept)


def paeth(left, up, up_left):
    estimate = left + up - up_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
    if distances[0] <= distances[1] and distances[0] <= distances[2]:
        return left
    return up if distances[1] <= distances[2] else up_left


def unfilter_row(kind, row, previous):
    """Undoes one PNG scanline filter in place (4 bytes per pixel)."""
    for i, value in enumerate(row):
        left = row[i - 4] if i >= 4 else 0
        up = previous[i]
        up_left = previous[i - 4] if i >= 4 else 0
        predictor = (0, left, up, (left + up) // 2, paeth(left, up, up_left))[kind]
        row[i] = (value + predictor) & 0xFF
    return row


def decode_rgba(data, size):
    """Top-down list of rows of RGBA bytes from a stripped size x size RGBA PNG."""
    raw = zlib.decompress(b"".join(body for kind, body in png_chunks(data) if kind == b"IDAT"))
    stride = size * 4
    rows, previous = [], bytearray(stride)
    for y in range(size):
        start = y * (stride + 1)
        row = unfilter_row(raw[start], bytearray(raw[start + 1:start + 1 + stride]), previous)
        rows.append(bytes(row))
        previous = row
    return rows


def render(svg, size):
    result = subprocess.run(
        ["rsvg-convert", "--format=png", f"--width={size}", f"--height={size}", str(svg)],
        check=True, capture_output=True)
    return strip_png(result.stdout, size)


def ico_bitmap(png, size):
    """A 32-bit BMP icon image: BGRA bottom-up plus the 1-bit AND mask older readers want."""
    rows = decode_rgba(png, size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def build_ico(pngs):
    """Windows icon with every size: PNG-compressed at 256 px, BMP below (as Windows does)."""
    images = [(size, pngs[size] if size >= 256 else ico_bitmap(pngs[size], size))
              for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, image in images:
        side = size % 256  # 0 means 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(image for _, image in images)


def build_icns(pngs):
    entries = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size]
                       for kind, size in ICNS_ENTRIES)
    return b"icns" + struct.pack(">I", 8 + len(entries)) + entries


def write_if_changed(path, data):
    if not path.exists() or path.read_bytes() != data:
        path.write_bytes(data)


def main():
    repo = pathlib.Path(__file__).resolve().parent.parent
    icon_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else repo / "app" / "icons"
    svg = icon_dir / "icon.svg"
    if shutil.which("rsvg-convert") is None:
        sys.exit("make_icons: rsvg-convert not found (apt-get install librsvg2-bin)")
    all_sizes = sorted(set(SIZES) | {size for _, size in ICNS_ENTRIES})
    pngs = {size: render(svg, size) for size in all_sizes}
    for size in SIZES:
        write_if_changed(icon_dir / f"{size}x{size}.png", pngs[size])
    write_if_changed(icon_dir / "128x128@2x.png", pngs[256])
    write_if_changed(icon_dir / "icon.ico", build_ico(pngs))
    write_if_changed(icon_dir / "icon.icns", build_icns(pngs))


if __name__ == "__main__":
    main()
