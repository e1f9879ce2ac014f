#!/usr/bin/env python3
"""Draws the reader view's image strips into resources/BITMAP (24-bit BMP, magenta key).

205: 32 pixels, 15 images; 206: 24 pixels, 14; 207: 16 pixels, 16; 322: 48 pixels, 14.
Index: 0 network, 1 network (off line), 2 reader, 3 reader (off line), 4 all readers,
5 users, 6 all users, 7 security events, 8 configuration events, 9 events,
10 configuration, 11 information, 12 time schemes, 13 search, 14 folder, 15 start.
Run it again after changing a drawing; the strips are checked in.
"""
import math
import os
import struct

KEY = (255, 0, 255)
INK = (40, 48, 64)
BLUE = (44, 98, 176)
LIGHT = (200, 220, 245)
GREEN = (60, 150, 70)
RED = (190, 50, 40)
GREY = (150, 150, 150)
YELLOW = (235, 190, 60)
WHITE = (255, 255, 255)
SKIN = (236, 196, 160)


class Canvas:
    """Pixels of one image; drawing coordinates are fractions of the width (y runs to height / width)."""

    def __init__(self, size, height=None):
        self.n = size
        self.h = height if height is not None else size
        self.px = [[KEY] * size for _ in range(self.h)]

    def _c(self, v):
        return v * self.n

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(self.h):
            for x in range(self.n):
                cx, cy = (x + 0.5) / self.n, (y + 0.5) / self.n
                if x0 <= cx <= x1 and y0 <= cy <= y1:
                    self.px[y][x] = colour

    def frame(self, x0, y0, x1, y1, colour, fill=None, w=None):
        w = w if w is not None else max(1.0 / self.n, 0.06)
        self.rect(x0, y0, x1, y1, colour)
        self.rect(x0 + w, y0 + w, x1 - w, y1 - w, fill if fill else KEY)

    def circle(self, cx, cy, r, colour, inner=None, ring=None):
        for y in range(self.h):
            for x in range(self.n):
                px, py = (x + 0.5) / self.n, (y + 0.5) / self.n
                d = math.hypot(px - cx, py - cy)
                if d <= r:
                    if ring is not None and d < r - ring:
                        if inner is not None:
                            self.px[y][x] = inner
                    else:
                        self.px[y][x] = colour

    def line(self, x0, y0, x1, y1, colour, w=None):
        w = w if w is not None else max(1.0 / self.n, 0.07)
        for y in range(self.h):
            for x in range(self.n):
                px, py = (x + 0.5) / self.n, (y + 0.5) / self.n
                dx, dy = x1 - x0, y1 - y0
                t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy or 1)))
                if math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) <= w / 2:
                    self.px[y][x] = colour


def network(c, online=True):
    colour = BLUE if online else GREY
    c.line(0.1, 0.75, 0.9, 0.75, INK)
    for x in (0.2, 0.5, 0.8):
        c.line(x, 0.45, x, 0.75, INK)
        c.frame(x - 0.13, 0.18, x + 0.13, 0.48, INK, colour)


def reader(c, x0=0.22, x1=0.78, online=True):
    c.frame(x0, 0.08, x1, 0.92, INK, LIGHT if online else (225, 225, 225))
    w = x1 - x0
    c.rect(x0 + w * 0.2, 0.18, x1 - w * 0.2, 0.36, GREEN if online else GREY)
    for row in range(3):
        for col in range(3):
            x = x0 + w * (0.25 + 0.25 * col)
            y = 0.5 + 0.12 * row
            c.rect(x - w * 0.07, y - 0.035, x + w * 0.07, y + 0.035, INK)


def person(c, cx, scale, colour):
    c.circle(cx, 0.32, 0.15 * scale, SKIN)
    c.circle(cx, 0.32, 0.15 * scale, INK, SKIN, ring=max(1.0 / c.n, 0.04))
    c.circle(cx, 0.95, 0.38 * scale, colour)


def events_list(c, mark=None):
    c.frame(0.15, 0.08, 0.85, 0.92, INK, WHITE)
    for y in (0.28, 0.45, 0.62, 0.79):
        c.line(0.3, y, 0.7, y, GREY)
    if mark == 'lock':
        c.circle(0.68, 0.56, 0.16, INK, ring=0.06)
        c.rect(0.5, 0.62, 0.86, 0.92, YELLOW)
        c.frame(0.5, 0.62, 0.86, 0.92, INK, YELLOW)
    elif mark == 'gear':
        c.circle(0.68, 0.7, 0.24, BLUE)
        c.circle(0.68, 0.7, 0.09, WHITE)
        for a in range(0, 360, 60):
            r = math.radians(a)
            c.line(0.68, 0.7, 0.68 + 0.28 * math.cos(r), 0.7 + 0.28 * math.sin(r), BLUE, w=0.1)
        c.circle(0.68, 0.7, 0.09, WHITE)


def configuration(c):
    c.frame(0.1, 0.1, 0.9, 0.9, INK, LIGHT)
    for x, knob in ((0.3, 0.35), (0.5, 0.65), (0.7, 0.45)):
        c.line(x, 0.2, x, 0.8, INK)
        c.rect(x - 0.09, knob - 0.06, x + 0.09, knob + 0.06, BLUE)


def information(c):
    c.circle(0.5, 0.5, 0.42, BLUE)
    c.rect(0.44, 0.42, 0.56, 0.76, WHITE)
    c.circle(0.5, 0.28, 0.07, WHITE)


def clock(c):
    c.circle(0.5, 0.5, 0.42, INK, WHITE, ring=max(1.0 / c.n, 0.08))
    c.line(0.5, 0.5, 0.5, 0.22, INK)
    c.line(0.5, 0.5, 0.72, 0.6, RED)


def search(c):
    c.circle(0.4, 0.4, 0.28, INK, LIGHT, ring=max(1.0 / c.n, 0.08))
    c.line(0.6, 0.6, 0.88, 0.88, INK, w=0.14)


def folder(c):
    c.rect(0.08, 0.22, 0.45, 0.34, YELLOW)
    c.frame(0.08, 0.3, 0.92, 0.82, INK, YELLOW)


def start(c):
    c.line(0.1, 0.5, 0.5, 0.12, RED, w=0.12)
    c.line(0.5, 0.12, 0.9, 0.5, RED, w=0.12)
    c.frame(0.22, 0.45, 0.78, 0.9, INK, LIGHT)
    c.rect(0.43, 0.62, 0.57, 0.9, BLUE)


DRAW = [
    lambda c: network(c),
    lambda c: network(c, online=False),
    lambda c: reader(c),
    lambda c: reader(c, online=False),
    lambda c: (reader(c, 0.05, 0.5), reader(c, 0.5, 0.95)),
    lambda c: person(c, 0.5, 1.0, BLUE),
    lambda c: (person(c, 0.33, 0.8, GREEN), person(c, 0.66, 0.9, BLUE)),
    lambda c: events_list(c, 'lock'),
    lambda c: events_list(c, 'gear'),
    lambda c: events_list(c),
    configuration,
    information,
    clock,
    search,
    folder,
    start,
]


def gradient(c, top, bottom):
    """Fills the whole image with a vertical blend from top to bottom (images shown without a key)."""
    for y in range(c.h):
        t = y / max(1, c.h - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        c.px[y] = [colour] * c.n


def blend(c, towards, amount):
    """Moves every drawn pixel amount (0 to 1) of the way to the colour towards; the key stays."""
    for row in c.px:
        for x, colour in enumerate(row):
            if colour != KEY:
                row[x] = tuple(round(a + (b - a) * amount) for a, b in zip(colour, towards))


def grey(c):
    """Turns every drawn pixel into a light grey of its brightness; the key stays."""
    for row in c.px:
        for x, colour in enumerate(row):
            if colour != KEY:
                level = round(150 + 0.4 * (0.3 * colour[0] + 0.59 * colour[1] + 0.11 * colour[2]))
                row[x] = (min(level, 235),) * 3


def shift(c, dx, dy):
    """Moves the drawing dx pixels right and dy down; the uncovered edge becomes key."""
    c.px = [[c.px[y - dy][x - dx] if 0 <= y - dy < c.h and 0 <= x - dx < c.n else KEY
             for x in range(c.n)] for y in range(c.h)]


def smooth(draw, width, height=None, factor=3):
    """Draws at factor times the size and averages the pixels down: soft edges for images
    that fill their whole area (a key colour would bleed into the average)."""
    height = height if height is not None else width
    big = Canvas(width * factor, height * factor)
    draw(big)
    c = Canvas(width, height)
    for y in range(height):
        for x in range(width):
            block = [big.px[y * factor + j][x * factor + i] for j in range(factor) for i in range(factor)]
            c.px[y][x] = tuple(round(sum(p[k] for p in block) / len(block)) for k in range(3))
    return c


def write_bmp(path, images):
    width = sum(image.n for image in images)
    height = max(image.h for image in images)
    row_bytes = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for image in images:
            for x in range(image.n):
                r, g, b = image.px[y][x] if y < image.h else KEY
                row += bytes((b, g, r))
        row += b'\0' * (row_bytes - len(row))
        data += row
    header = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + data)


def write_strips(strips):
    """Draws each (bitmap id, size, drawings) strip into resources/BITMAP/<id>.bmp. The size is
    the width of a square image or (width, height); a drawing is a function of a Canvas or a
    finished Canvas."""
    folder_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'resources', 'BITMAP')
    os.makedirs(folder_path, exist_ok=True)
    for bitmap, size, drawings in strips:
        width, height = size if isinstance(size, tuple) else (size, size)
        images = []
        for draw in drawings:
            if isinstance(draw, Canvas):
                images.append(draw)
                continue
            canvas = Canvas(width, height)
            draw(canvas)
            images.append(canvas)
        write_bmp(os.path.join(folder_path, '%d.bmp' % bitmap), images)


def main():
    write_strips([(bitmap, size, DRAW[:count])
                  for bitmap, size, count in ((205, 32, 15), (206, 24, 14), (207, 16, 16), (322, 48, 14))])


if __name__ == '__main__':
    main()
