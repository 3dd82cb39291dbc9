#!/usr/bin/env python3
"""Draws the web pages' images: one small GIF per name the listings and the web
administrator's pages show ("/sys/img/<name>.gif"), into the folder given as the only
argument (the build puts them in "websys/img" beside the server program).

Each picture is a few flat shapes on a 16 by 16 grid in a 16-colour palette whose first colour
is transparent; the main menu's pictures are drawn at twice the size. The GIF writer is the
plain GIF89a form: a global colour table, a graphic control extension naming the transparent
colour, one image of LZW codes."""

import os
import sys

PALETTE = [
    (255, 0, 255),    # 0 transparent
    (0, 0, 0),        # 1 ink
    (255, 255, 255),  # 2 white
    (200, 200, 200),  # 3 light grey
    (120, 120, 120),  # 4 dark grey
    (255, 214, 64),   # 5 yellow
    (176, 120, 32),   # 6 brown
    (48, 96, 208),    # 7 blue
    (160, 200, 248),  # 8 light blue
    (208, 32, 32),    # 9 red
    (48, 168, 64),    # 10 green
    (16, 96, 32),     # 11 dark green
    (240, 184, 136),  # 12 skin
    (16, 32, 112),    # 13 navy
    (255, 240, 200),  # 14 cream
    (128, 64, 160),   # 15 purple
]
T, K, W, LG, DG, Y, BR, B, LB, R, G, DGN, SK, NV, CR, P = range(16)


class Canvas:
    def __init__(self, size=16):
        self.size = size
        self.pixels = [[T] * size for _ in range(size)]

    def dot(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.pixels[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def box(self, x0, y0, x1, y1, fill, ink=K):
        """A filled rectangle with an outline."""
        self.rect(x0, y0, x1, y1, ink)
        if x1 - x0 > 1 and y1 - y0 > 1:
            self.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.dot(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def disc(self, cx, cy, r, fill, ink=K):
        for y in range(self.size):
            for x in range(self.size):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if d <= r * r:
                    self.dot(x, y, ink if d > (r - 1) * (r - 1) else fill)

    def triangle(self, points, c):
        """A filled triangle (integer corners)."""
        (ax, ay), (bx, by), (cx, cy) = points

        def side(px, py, qx, qy, x, y):
            return (qx - px) * (y - py) - (qy - py) * (x - px)

        for y in range(self.size):
            for x in range(self.size):
                s1 = side(ax, ay, bx, by, x, y)
                s2 = side(bx, by, cx, cy, x, y)
                s3 = side(cx, cy, ax, ay, x, y)
                if (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0):
                    self.dot(x, y, c)

    def doubled(self):
        big = Canvas(self.size * 2)
        for y in range(self.size):
            for x in range(self.size):
                big.rect(2 * x, 2 * y, 2 * x + 1, 2 * y + 1, self.pixels[y][x])
        return big


# ---- the pictures -------------------------------------------------------------------------

def folder(c, fill=Y):
    c.box(1, 3, 7, 5, fill)
    c.box(1, 5, 14, 13, fill)
    c.line(2, 6, 13, 6, CR)


def page(c, band=None):
    c.box(3, 1, 12, 14, W)
    c.line(10, 1, 12, 3, K)
    c.rect(10, 1, 12, 1, T)
    c.rect(11, 2, 12, 2, T)
    c.dot(12, 3, K)
    c.line(10, 1, 10, 3, K)
    c.line(10, 3, 12, 3, K)
    if band is not None:
        c.rect(4, 4, 9, 5, band)
    for y in (7, 9, 11):
        c.line(5, y, 10, y, DG)


def envelope(c, fill=W, y0=4):
    c.box(1, y0, 14, y0 + 8, fill)
    c.line(1, y0, 7, y0 + 5, K)
    c.line(14, y0, 8, y0 + 5, K)


def person(c, x, y, shirt=B):
    c.disc(x, y, 2, SK)
    c.box(x - 3, y + 3, x + 3, y + 7, shirt)


def arrow(c, leftward, bar):
    if leftward:
        c.triangle(((4, 8), (11, 3), (11, 13)), NV)
        if bar:
            c.rect(2, 3, 3, 13, NV)
    else:
        c.triangle(((11, 8), (4, 3), (4, 13)), NV)
        if bar:
            c.rect(12, 3, 13, 13, NV)


def gear(c, fill):
    for x, y in ((7, 1), (7, 13), (1, 7), (13, 7), (3, 3), (11, 3), (3, 11), (11, 11)):
        c.rect(x, y, x + 1, y + 1, K)
    c.disc(7.5, 7.5, 5.5, fill)
    c.disc(7.5, 7.5, 2, W)


def cross(c, colour, x0=3, y0=3, x1=12, y1=12):
    for d in (0, 1):
        c.line(x0 + d, y0, x1, y1 - d, colour)
        c.line(x0, y0 + d, x1 - d, y1, colour)
        c.line(x1 - d, y0, x0, y1 - d, colour)
        c.line(x1, y0 + d, x0 + d, y1, colour)


def draw(name):
    c = Canvas()
    if name == "mg":
        folder(c)
    elif name == "file":
        page(c)
    elif name == "page":
        page(c, band=B)
    elif name == "login":
        c.disc(4.5, 7.5, 3.5, Y)
        c.dot(4, 7, K)
        c.rect(8, 7, 14, 8, K)
        c.rect(12, 9, 13, 10, K)
        c.rect(10, 9, 10, 10, K)
    elif name == "msg":
        envelope(c)
    elif name == "msgi":
        envelope(c)
        c.rect(12, 1, 14, 7, R)
        c.rect(12, 9, 14, 10, R)
    elif name == "dr":
        envelope(c, fill=CR)
        c.disc(12, 11, 3.5, R)
        c.line(11, 10, 13, 12, W)
        c.line(13, 10, 11, 12, W)
    elif name == "mb":
        c.box(2, 4, 13, 14, B)
        c.rect(4, 6, 11, 7, K)
        c.box(6, 1, 9, 4, R)
    elif name == "ml":
        envelope(c, fill=LG, y0=1)
        envelope(c, fill=CR, y0=4)
        envelope(c, fill=W, y0=7)
    elif name == "ar":
        c.box(1, 2, 14, 6, BR)
        c.box(2, 6, 13, 14, BR)
        c.rect(6, 9, 9, 10, K)
    elif name == "read":
        c.box(1, 7, 14, 14, W)
        c.triangle(((1, 7), (14, 7), (7, 1)), CR)
        c.line(1, 7, 7, 1, K)
        c.line(14, 7, 8, 1, K)
        c.line(1, 7, 7, 11, K)
        c.line(14, 7, 8, 11, K)
    elif name == "props":
        c.box(1, 1, 11, 14, W)
        for y in (4, 7, 10):
            c.rect(3, y, 4, y + 1, B)
            c.line(6, y, 9, y, DG)
        c.line(14, 5, 8, 14, BR)
        c.line(15, 6, 9, 15, Y)
    elif name == "sub":
        person(c, 7, 4)
    elif name == "subs":
        person(c, 6, 4)
        c.rect(10, 10, 15, 11, DGN)
        c.rect(12, 8, 13, 13, DGN)
    elif name == "allsubs":
        person(c, 4, 6, shirt=G)
        person(c, 11, 6, shirt=P)
        person(c, 7, 4, shirt=B)
    elif name == "prefs":
        for x, knob in ((3, 10), (7, 5), (11, 8)):
            c.line(x, 1, x, 14, DG)
            c.box(x - 2, knob - 1, x + 2, knob + 1, LB)
    elif name == "rnews":
        c.box(1, 2, 14, 13, W)
        c.rect(2, 3, 13, 4, NV)
        c.box(3, 6, 7, 11, LB)
        for y in (6, 8, 10):
            c.line(9, y, 12, y, DG)
    elif name == "services":
        c.disc(7.5, 7.5, 7, LB)
        c.rect(5, 3, 7, 6, G)
        c.rect(8, 8, 11, 11, G)
        c.line(1, 7, 14, 7, NV)
        c.line(7, 1, 7, 14, NV)
    elif name == "server":
        c.box(4, 1, 11, 14, LG)
        for y in (3, 5):
            c.line(6, y, 9, y, DG)
        c.dot(9, 11, G)
        c.dot(7, 11, R)
    elif name == "sprops":
        c.box(2, 1, 13, 14, R)
        c.box(4, 3, 11, 12, CR)
        c.disc(7.5, 6, 1.5, SK)
        c.rect(6, 8, 9, 10, B)
    elif name in ("pgs", "pgp", "pgn", "pge"):
        arrow(c, name in ("pgs", "pgp"), name in ("pgs", "pge"))
    elif name == "blnk":
        pass
    elif name == "colup":
        c.triangle(((7, 4), (3, 11), (12, 11)), DG)
    elif name == "coldown":
        c.triangle(((7, 11), (3, 4), (12, 4)), DG)
    elif name in ("nohead", "yeshead"):
        c.box(2, 1, 13, 14, W)
        c.rect(3, 2, 12, 5, LB if name == "yeshead" else LG)
        for y in (8, 10, 12):
            c.line(4, y, 11, y, DG)
        if name == "nohead":
            c.line(2, 1, 13, 6, R)
    elif name == "del":
        cross(c, R)
    elif name == "mod":
        for d in (0, 1, 2):
            c.line(2, 8 + d, 6, 12 + d - 1, G)
            c.line(6, 12 + d - 1, 13, 3 + d, G)
    elif name == "sched":
        c.disc(7.5, 7.5, 7, W)
        c.line(7, 7, 7, 3, K)
        c.line(7, 7, 11, 9, K)
        c.dot(7, 1, K)
    elif name == "host":
        c.box(1, 1, 14, 11, LG)
        c.rect(3, 3, 12, 9, B)
        c.box(5, 12, 10, 14, DG)
    elif name == "service":
        gear(c, G)
    elif name == "suspsvc":
        gear(c, LG)
        c.rect(9, 8, 10, 15, R)
        c.rect(13, 8, 14, 15, R)
    elif name == "conn":
        c.triangle(((1, 4), (6, 1), (6, 7)), B)
        c.rect(6, 3, 14, 5, B)
        c.triangle(((14, 11), (9, 8), (9, 14)), G)
        c.rect(1, 10, 9, 12, G)
    elif name == "pause":
        c.box(3, 2, 6, 13, NV)
        c.box(9, 2, 12, 13, NV)
    elif name == "resume":
        c.triangle(((3, 2), (3, 13), (13, 7)), G)
    elif name == "close":
        c.disc(7.5, 7.5, 7, R)
        cross(c, W, 5, 5, 10, 10)
    elif name == "group":
        c.box(1, 1, 14, 10, LB)
        c.triangle(((3, 10), (8, 10), (3, 14)), K)
        c.triangle(((4, 10), (7, 10), (4, 12)), LB)
        for y in (4, 7):
            c.line(3, y, 12, y, NV)
    elif name == "article":
        page(c)
        c.box(9, 9, 15, 14, LB)
    else:
        raise KeyError(name)
    return c


# The main menu's pictures stand beside a paragraph and are drawn larger.
LARGE = {"login", "sprops", "rnews", "services", "server", "allsubs", "prefs"}

NAMES = [
    "allsubs", "ar", "article", "blnk", "close", "coldown", "colup", "conn", "del", "dr", "file",
    "group", "host", "login", "mb", "mg", "ml", "mod", "msg", "msgi", "nohead", "page", "pause",
    "pge", "pgn", "pgp", "pgs", "prefs", "props", "read", "resume", "rnews", "sched", "server",
    "service", "services", "sprops", "sub", "subs", "suspsvc", "yeshead",
]


# ---- GIF ------------------------------------------------------------------------------------

def lzw_codes(indices, min_size):
    """The LZW code stream of the colour indices, as (code, width) pairs."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    codes = [(clear, width)]
    current = ()
    for index in indices:
        grown = current + (index,)
        if grown in table:
            current = grown
            continue
        codes.append((table[current], width))
        if next_code < 4095:
            table[grown] = next_code
            next_code += 1
            # The reader widens its codes one entry later than this table grows.
            if next_code - 1 == (1 << width) and width < 12:
                width += 1
        else:
            codes.append((clear, width))
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            width = min_size + 1
        current = (index,)
    if current:
        codes.append((table[current], width))
    codes.append((end, width))
    return codes


def pack_bits(codes):
    out = bytearray()
    bits = 0
    count = 0
    for code, width in codes:
        bits |= code << count
        count += width
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(canvas):
    size = canvas.size
    head = bytearray(b"GIF89a")
    head += size.to_bytes(2, "little") + size.to_bytes(2, "little")
    head += bytes([0xF3, 0, 0])  # global table of 16 colours
    for r, g, b in PALETTE:
        head += bytes([r, g, b])
    head += bytes([0x21, 0xF9, 4, 0x01, 0, 0, T, 0])  # transparent colour T
    head += b"\x2C" + bytes(4) + size.to_bytes(2, "little") + size.to_bytes(2, "little") + b"\x00"
    min_size = 4
    data = pack_bits(lzw_codes([i for row in canvas.pixels for i in row], min_size))
    head.append(min_size)
    for start in range(0, len(data), 255):
        block = data[start:start + 255]
        head.append(len(block))
        head += block
    head += b"\x00\x3B"
    return bytes(head)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw-images.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name in NAMES:
        canvas = draw(name)
        if name in LARGE:
            canvas = canvas.doubled()
        path = os.path.join(folder, name + ".gif")
        data = gif(canvas)
        # Written whole under another name first: a build never leaves half a picture.
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
