#!/usr/bin/env python3
"""Draws the window icon and the four button glyph strips as 16-colour (4-bit) PNG files.

Run it from anywhere after changing a picture: python3 resources/MakeImages.py
It writes resources/images/; the build only reads the files it wrote, so Python is not a build need.
Glyph strips are 32 x 16: the normal image on the left, the disabled one on the right. Their
bottom-left pixel is the transparent colour; the window takes it out when it loads them.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

# The standard 16-colour palette, in its usual order.
STANDARD = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, OLIVE, PURPLE, SILVER, GREY, YELLOW, AQUA, WHITE = 0, 1, 3, 5, 7, 8, 11, 14, 15

# Sixteen greys for the GO glyph; 189 is its transparent colour.
GREYS = [(v, v, v) for v in (0, 24, 48, 72, 96, 112, 128, 144, 160, 176, 189, 204, 216, 228, 240, 255)]
GREY_BLACK, GREY_DARK, GREY_MID, GREY_SURROUND, GREY_WHITE = 0, 4, 6, 10, 15

# The icon: index 0 is the transparent background, then the shading from dark red to pink.
ICON = [(0, 0, 0), (112, 0, 16), (176, 24, 48), (244, 240, 232), (232, 120, 150), (255, 190, 205)]
ICON += [(0, 0, 0)] * (16 - len(ICON))
CLEAR, DARK_RED, RED, OFF_WHITE, ROSE, PINK = range(6)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(name, pixels, palette, clear_index=None):
    height, width = len(pixels), len(pixels[0])
    rows = b""
    for row in pixels:
        packed = bytearray([0])  # filter type 0 for every row
        for x in range(0, width, 2):
            packed.append(row[x] << 4 | (row[x + 1] if x + 1 < width else 0))
        rows += bytes(packed)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(struct.pack("BBB", *c) for c in palette))
    if clear_index is not None:
        png += chunk(b"tRNS", bytes(0 if i == clear_index else 255 for i in range(clear_index + 1)))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(png)


def from_text(lines, legend):
    return [[legend[c] for c in line] for line in lines]


def emboss(normal, surround, dark, shadow_index, highlight_index):
    """The disabled look: every dark pixel becomes grey, with a white copy one pixel down and right."""
    size = len(normal)
    out = [[surround] * size for _ in range(size)]
    shape = [(x, y) for y in range(size) for x in range(size) if normal[y][x] in dark]
    for x, y in shape:
        if x + 1 < size and y + 1 < size:
            out[y + 1][x + 1] = highlight_index
    for x, y in shape:
        out[y][x] = shadow_index
    return out


def strip(normal, disabled):
    return [normal[y] + disabled[y] for y in range(16)]


def pinwheel(size, thickness, profile, surround):
    """The program's sign: a square outline whose sides run on past the corners like a pinwheel.

    profile gives the colour of each line across a side's thickness, outside edge first."""
    near = size * 3 // 16
    far = size - near - thickness
    pixels = [[surround] * size for _ in range(size)]

    def bar(x0, x1, y0, y1, across):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = across(x, y)

    # Top side out to the right edge, right side up to the top edge, bottom side out to the left
    # edge, left side down to the bottom edge; each colour line follows the side's length.
    bar(near, size - 1, near, near + thickness - 1, lambda x, y: profile[y - near])
    bar(far, far + thickness - 1, 0, far + thickness - 1, lambda x, y: profile[far + thickness - 1 - x])
    bar(0, far + thickness - 1, far, far + thickness - 1, lambda x, y: profile[far + thickness - 1 - y])
    bar(near, near + thickness - 1, near, size - 1, lambda x, y: profile[x - near])
    return pixels


def folder_glyph():
    normal = from_text([
        "................",
        "................",
        "................",
        ".KKKKK..........",
        "KYWYWYK.........",
        "KWYWYWYKKKKKKK..",
        "KYWYWYWYWYWYWK..",
        "KWYWYWYWYWYWYK..",
        "KYWYWYKKKKKKKKKK",
        "KWYWYKYYYYYYYYYK",
        "KYWYKYYYYYYYYYK.",
        "KWYKYYYYYYYYYOK.",
        "KYKYYYYYYYYYOK..",
        "KKYYYYYYYYYOOK..",
        "KKKKKKKKKKKKKK..",
        "................",
    ], {".": PURPLE, "K": BLACK, "Y": YELLOW, "W": WHITE, "O": OLIVE})
    return strip(normal, emboss(normal, PURPLE, {BLACK}, GREY, WHITE))


def play_glyph():
    normal = from_text([
        "................",
        ".CCCCCCCCCCCCCC.",
        ".CKKKKKKKKKKKKC.",
        ".CKWWWWWWWWWGKC.",
        ".CKW..K.....GKC.",
        ".CKW..KK....GKC.",
        ".CKW..KKK...GKC.",
        ".CKW..KKKK..GKC.",
        ".CKW..KKKK..GKC.",
        ".CKW..KKK...GKC.",
        ".CKW..KK....GKC.",
        ".CKW..K.....GKC.",
        ".CKWGGGGGGGGGKC.",
        ".CKKKKKKKKKKKKC.",
        ".CCCCCCCCCCCCCC.",
        "................",
    ], {".": OLIVE, "C": AQUA, "K": BLACK, "W": WHITE, "G": GREY})
    return strip(normal, emboss(normal, OLIVE, {BLACK}, GREY, WHITE))


def go_glyph():
    normal = pinwheel(16, 3, [GREY_DARK, GREY_BLACK, GREY_MID], GREY_SURROUND)
    return strip(normal, emboss(normal, GREY_SURROUND, {GREY_BLACK, GREY_DARK}, GREY_MID, GREY_WHITE))


def main():
    os.makedirs(OUT, exist_ok=True)
    write_png("MAINICON-32.png", pinwheel(32, 6, [DARK_RED, RED, OFF_WHITE, OFF_WHITE, ROSE, PINK], CLEAR),
              ICON, CLEAR)
    write_png("MAINICON-16.png", pinwheel(16, 3, [DARK_RED, OFF_WHITE, PINK], CLEAR), ICON, CLEAR)
    # For the desktop's icon theme only; the window itself uses the two above.
    write_png("MAINICON-48.png",
              pinwheel(48, 9, [DARK_RED, RED, RED, OFF_WHITE, OFF_WHITE, OFF_WHITE, ROSE, ROSE, PINK], CLEAR),
              ICON, CLEAR)
    write_png("LoadBut.png", folder_glyph(), STANDARD)
    write_png("GoBut.png", go_glyph(), GREYS)
    # The two play buttons share one picture.
    write_png("PlaySrcBut.png", play_glyph(), STANDARD)
    write_png("PlayOutBut.png", play_glyph(), STANDARD)


if __name__ == "__main__":
    main()
