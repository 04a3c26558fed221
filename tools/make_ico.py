#!/usr/bin/env python3
"""Packs square PNG images into one Windows .ico file, each kept as a PNG entry.

Usage: make_ico.py OUT.ico a.png b.png ...

Entries are written smallest first. Windows reads PNG entries from Vista on; the size
of each entry is taken from the PNG header, and sizes above 256 pixels are refused.
"""

import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ICONDIR = struct.Struct("<HHH")  # reserved, type (1 = icon), number of entries
ICONDIRENTRY = struct.Struct("<BBBBHHII")  # width, height, colours, reserved, planes, bits, size, offset


def png_size(path, data):
    """Width and height from the IHDR chunk, which must come first."""
    if len(data) < 24 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    if width != height:
        raise ValueError(f"{path}: the image is {width}x{height}; icons must be square")
    if not 1 <= width <= 256:
        raise ValueError(f"{path}: the image is {width} pixels wide; icons take 1 to 256")
    return width


def build_ico(images):
    """The .ico bytes for a list of (size, png bytes), sizes distinct."""
    images = sorted(images)
    offset = ICONDIR.size + ICONDIRENTRY.size * len(images)
    header = [ICONDIR.pack(0, 1, len(images))]
    for size, data in images:
        side = size % 256  # 0 stands for 256
        header.append(ICONDIRENTRY.pack(side, side, 0, 0, 1, 32, len(data), offset))
        offset += len(data)
    return b"".join(header + [data for _, data in images])


def main(argv):
    if len(argv) < 3:
        print("usage: make_ico.py OUT.ico a.png b.png ...", file=sys.stderr)
        return 2
    out, sources = argv[1], argv[2:]
    images = {}
    try:
        for path in sources:
            with open(path, "rb") as f:
                data = f.read()
            size = png_size(path, data)
            if size in images:
                raise ValueError(f"{path}: a {size} pixel image was given twice")
            images[size] = data
        with open(out, "wb") as f:
            f.write(build_ico(images.items()))
    except (OSError, ValueError) as error:
        print(f"make_ico.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
