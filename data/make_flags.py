#!/usr/bin/env python3
"""Draws the flag pictures of the languages added after the first four (flags/<index>.png,
18 x 12 pixels, palette PNG like the others). Shapes with curves or stars are drawn eight
times larger and reduced, so their edges are smoothed rather than jagged.

Usage: make_flags.py [folder]   (default: the flags folder beside this script)
The index of each picture is the one the language list gives the language's name."""
import math
import pathlib
import sys

from PIL import Image, ImageDraw

W, H = 18, 12
S = 8  # supersampling factor for curved shapes


def bands(colours, vertical):
    im = Image.new("RGB", (W, H))
    d = ImageDraw.Draw(im)
    n = len(colours)
    for i, c in enumerate(colours):
        if vertical:
            d.rectangle([i * W // n, 0, (i + 1) * W // n - 1, H - 1], fill=c)
        else:
            d.rectangle([0, i * H // n, W - 1, (i + 1) * H // n - 1], fill=c)
    return im


def star(d, cx, cy, r, rot, fill):
    """A five-pointed star of outer radius r around (cx, cy), one point at angle rot."""
    pts = []
    for k in range(10):
        rad = r if k % 2 == 0 else r * 0.382
        a = rot + k * math.pi / 5
        pts.append((cx + rad * math.cos(a), cy + rad * math.sin(a)))
    d.polygon(pts, fill=fill)


def big():
    return Image.new("RGB", (W * S, H * S))


def reduce(im):
    return im.resize((W, H), Image.BOX)


def czech():
    im = big()
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, W * S, H * S // 2 - 1], fill=(255, 255, 255))
    d.rectangle([0, H * S // 2, W * S, H * S], fill=(215, 20, 26))
    d.polygon([(0, 0), (W * S // 2, H * S / 2), (0, H * S)], fill=(17, 69, 126))
    return reduce(im)


def japan():
    im = big()
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, W * S, H * S], fill=(255, 255, 255))
    r = H * S * 3 / 10
    cx, cy = W * S / 2, H * S / 2
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(188, 0, 45))
    return reduce(im)


def turkey():
    im = big()
    d = ImageDraw.Draw(im)
    red, white = (227, 10, 23), (255, 255, 255)
    d.rectangle([0, 0, W * S, H * S], fill=red)
    h = H * S
    cx, cy = h / 2, h / 2  # the crescent's outer circle is centred half a height from the hoist
    r1, r2 = h / 4, h * 0.2
    d.ellipse([cx - r1, cy - r1, cx + r1, cy + r1], fill=white)
    c2 = cx + h / 16
    d.ellipse([c2 - r2, cy - r2, c2 + r2, cy + r2], fill=red)
    star(d, cx + 0.4 * h, cy, h / 8, math.pi, white)
    return reduce(im)


def china():
    im = big()
    d = ImageDraw.Draw(im)
    red, yellow = (238, 28, 37), (255, 255, 0)
    d.rectangle([0, 0, W * S, H * S], fill=red)
    u = H * S / 20  # the flag's grid: the hoist quarter is 15 x 10 units
    star(d, 5 * u, 5 * u, 3 * u, -math.pi / 2, yellow)
    for x, y in ((10, 2), (12, 4), (12, 7), (10, 9)):
        # Each small star points at the big one's centre.
        rot = math.atan2(5 - y, 5 - x)
        star(d, x * u, y * u, 1.3 * u, rot, yellow)
    return reduce(im)


def brazil():
    im = big()
    d = ImageDraw.Draw(im)
    w, h = W * S, H * S
    d.rectangle([0, 0, w, h], fill=(0, 156, 59))
    m = h * 0.12
    d.polygon([(m, h / 2), (w / 2, m), (w - m, h / 2), (w / 2, h - m)], fill=(255, 223, 0))
    r = h * 0.25
    d.ellipse([w / 2 - r, h / 2 - r, w / 2 + r, h / 2 + r], fill=(0, 39, 118))
    # The white band across the globe.
    band = Image.new("L", (w, h), 0)
    bd = ImageDraw.Draw(band)
    bd.ellipse([w / 2 - 2.4 * r, h / 2 - 0.55 * r, w / 2 + 2.0 * r, h / 2 + 4.0 * r], fill=255)
    bd.ellipse([w / 2 - 2.4 * r, h / 2 - 0.25 * r, w / 2 + 2.0 * r, h / 2 + 4.3 * r], fill=0)
    disc = Image.new("L", (w, h), 0)
    ImageDraw.Draw(disc).ellipse([w / 2 - r, h / 2 - r, w / 2 + r, h / 2 + r], fill=255)
    band = Image.composite(band, Image.new("L", (w, h), 0), disc)
    im.paste((255, 255, 255), mask=band)
    return reduce(im)


FLAGS = {
    1: lambda: bands([(255, 255, 255), (0, 57, 166), (213, 43, 30)], False),  # Russian
    7: lambda: bands([(174, 28, 40), (255, 255, 255), (33, 70, 139)], False),  # Dutch
    9: lambda: bands([(0, 146, 70), (255, 255, 255), (206, 43, 55)], True),  # Italian
    11: china,  # Chinese Simplified
    12: japan,  # Japanese
    16: lambda: bands([(255, 255, 255), (220, 20, 60)], False),  # Polish
    17: czech,  # Czech
    18: lambda: bands([(0, 87, 183), (255, 215, 0)], False),  # Ukrainian
    19: turkey,  # Turkish
    20: brazil,  # Portuguese (Brazil)
}


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parent / "flags"
    folder.mkdir(parents=True, exist_ok=True)
    for index, draw in FLAGS.items():
        im = draw().quantize(colors=32, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        im.save(folder / f"{index}.png", optimize=True)


if __name__ == "__main__":
    main()
