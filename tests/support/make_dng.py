#!/usr/bin/env python3
"""Makes a camera raw file (an uncompressed 16-bit Bayer DNG) from a picture.

usage: make_dng.py SOURCE.ppm OUT.dng [--orientation N] [--make TEXT] [--preview FILE.jpg]

The picture (a binary 8-bit PPM, e.g. from `convert photo.jpg -resize 6000x4000! ppm:p.ppm`)
is sampled through an RGGB
colour filter: each photosite keeps one channel, scaled to 16 bits. The DNG says the camera
is linear sRGB (its colour matrix is the XYZ-to-sRGB matrix) with a neutral white balance, so
a raw decoder gives back the picture's colours. With --preview the JPEG is embedded as the
camera's preview (a second, JPEG-compressed IFD marked as a reduced image). No camera made it: there is no real sensor
noise or black level, which is what a test and a benchmark of the decoding path need.
"""
import argparse
import re
import struct

XYZ_TO_SRGB = [3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570]


def jpeg_size(jpeg):
    at = 2
    while at + 9 < len(jpeg):
        marker, length = jpeg[at + 1], struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", jpeg[at + 5:at + 9])
            return w, h
        at += 2 + length
    raise SystemExit("no frame header in the preview JPEG")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("out")
    ap.add_argument("--orientation", type=int, default=1)
    ap.add_argument("--make", default="Quillmere")
    ap.add_argument("--preview")
    a = ap.parse_args()

    with open(a.source, "rb") as f:
        ppm = f.read()
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    if not m or int(m.group(3)) != 255:
        raise SystemExit("not an 8-bit binary PPM: " + a.source)
    width, height = int(m.group(1)), int(m.group(2))
    pixels = ppm[m.end():m.end() + width * height * 3]
    w, h = width - width % 2, height - height % 2
    planes = [bytearray(w * h) for _ in range(3)]
    for y in range(h):
        line = pixels[y * width * 3:(y * width + w) * 3]
        for c in range(3):
            planes[c][y * w:(y + 1) * w] = line[c::3]
    r, g, b = planes

    # Mosaic rows: R G R G ... on even rows, G B G B ... on odd rows; 8 bits to 16 (x 257).
    data = bytearray(w * h * 2)
    row = bytearray(w)
    for y in range(h):
        line = slice(y * w, (y + 1) * w)
        if y % 2 == 0:
            row[0::2] = r[line][0::2]
            row[1::2] = g[line][1::2]
        else:
            row[0::2] = g[line][0::2]
            row[1::2] = b[line][1::2]
        at = y * w * 2
        data[at:at + 2 * w:2] = row
        data[at + 1:at + 2 * w:2] = row

    entries = []  # (tag, type, count, value bytes)

    def add(tag, typ, values):
        fmt = {1: "B", 2: "s", 3: "H", 4: "I", 5: "II", 10: "ii"}[typ]
        if typ == 2:
            raw = values.encode() + b"\0"
            entries.append((tag, typ, len(raw), raw))
            return
        raw = b"".join(struct.pack("<" + fmt, *(v if isinstance(v, tuple) else (v,))) for v in values)
        entries.append((tag, typ, len(values), raw))

    def rational(x, signed):
        d = 10000
        return (int(round(x * d)), d)

    strip_offset_placeholder = 0
    add(254, 4, [0])
    add(256, 4, [w])
    add(257, 4, [h])
    add(258, 3, [16])
    add(259, 3, [1])
    add(262, 3, [32803])
    add(271, 2, a.make)
    add(272, 2, "Test Sensor")
    add(273, 4, [strip_offset_placeholder])
    add(274, 3, [a.orientation])
    add(277, 3, [1])
    add(278, 4, [h])
    add(279, 4, [len(data)])
    add(284, 3, [1])
    preview = b""
    if a.preview:
        with open(a.preview, "rb") as f:
            preview = f.read()
    add(33421, 3, [2, 2])
    add(33422, 1, [0, 1, 1, 2])
    add(50706, 1, [1, 4, 0, 0])
    add(50707, 1, [1, 1, 0, 0])
    add(50708, 2, a.make + " Test Sensor")
    add(50717, 4, [65535])
    add(50721, 10, [rational(v, True) for v in XYZ_TO_SRGB])
    add(50728, 5, [(1, 1), (1, 1), (1, 1)])
    add(50778, 3, [21])
    entries.sort()

    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    extra_at = ifd_offset + ifd_size
    extra = bytearray()
    packed = []
    for tag, typ, count, raw in entries:
        if len(raw) <= 4:
            packed.append((tag, typ, count, raw.ljust(4, b"\0")))
        else:
            if (extra_at + len(extra)) % 2:
                extra += b"\0"
            packed.append((tag, typ, count, struct.pack("<I", extra_at + len(extra))))
            extra += raw
    data_at = extra_at + len(extra)
    data_at += data_at % 2
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(packed))
    for tag, typ, count, value in packed:
        if tag == 273:
            value = struct.pack("<I", data_at)
        out += struct.pack("<HHI", tag, typ, count) + value
    next_ifd_at = len(out)
    out += struct.pack("<I", 0)
    out += extra
    out += b"\0" * (data_at - len(out))
    out += data
    if preview:
        if len(out) % 2:
            out += b"\0"
        jpeg_at = len(out)
        out += preview
        if len(out) % 2:
            out += b"\0"
        pw, ph = jpeg_size(preview)
        ifd1 = [(254, 4, 1, 1), (256, 4, 1, pw), (257, 4, 1, ph), (259, 3, 1, 7),
                (262, 3, 1, 6), (273, 4, 1, jpeg_at), (277, 3, 1, 3), (278, 4, 1, ph),
                (279, 4, 1, len(preview))]
        ifd1_at = len(out)
        out[next_ifd_at:next_ifd_at + 4] = struct.pack("<I", ifd1_at)
        out += struct.pack("<H", len(ifd1))
        for tag, typ, count, value in ifd1:
            packed_value = struct.pack("<H", value) + b"\0\0" if typ == 3 else struct.pack("<I", value)
            out += struct.pack("<HHI", tag, typ, count) + packed_value
        out += struct.pack("<I", 0)
    with open(a.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
