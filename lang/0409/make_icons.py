#!/usr/bin/env python3
"""Draws the dialogs' icons into resources/ICON (<id>.ico: 48 and 96 pixels, 32-bit colour with
alpha), with the drawing kit of make_view_images.py. Each icon is drawn at three (48) or two (96)
times its size and averaged down, so its edges are soft over any background.

250: change password, change access code (padlock with a key).
251: reader clock (reader with a clock).
255: logon (person with a key).
256: reader logon (reader with a key).
257: reader address (reader with a number plate).
260: reset a reader, switch its level (reader with a turning arrow).
262: search readers, archive events (event list with a magnifier).
266: account properties (person with settings).
309: parameters pane (settings with a gear).
320: user database (card holders with a database).
324: reader name (reader with a name label).
327: reader holidays (calendar at a reader).
333: clear events (event list with a red cross).
334: clear users (card holders with a red cross).
352: users of a removed time scheme (clock with an arrow to another clock).
Ids 370 to 389 are the program's own additions:
370: reader configuration (reader with an information sign).
Run it again after changing a drawing; the icons are checked in.
"""
import math
import os
import struct

from make_parameter_images import padlock
from make_view_images import (BLUE, GREEN, GREY, INK, KEY, LIGHT, RED, WHITE, YELLOW, Canvas, configuration,
                              events_list, person, reader)

SIZES = ((48, 3), (96, 2))  # pixels and the factor drawn at


def badge(c, cx, cy, r, colour):
    """A round sign with a thin dark rim, the base of the marks drawn over a larger picture."""
    c.circle(cx, cy, r, INK)
    c.circle(cx, cy, r - 0.03, colour)


def cross(c, cx=0.74, cy=0.74, r=0.22):
    badge(c, cx, cy, r, RED)
    d = r * 0.45
    c.line(cx - d, cy - d, cx + d, cy + d, WHITE, w=0.07)
    c.line(cx - d, cy + d, cx + d, cy - d, WHITE, w=0.07)


def small_clock(c, cx, cy, r):
    c.circle(cx, cy, r, INK)
    c.circle(cx, cy, r - 0.035, WHITE)
    for a in range(0, 360, 90):
        t = math.radians(a)
        c.line(cx + (r - 0.07) * math.cos(t), cy + (r - 0.07) * math.sin(t),
               cx + (r - 0.1) * math.cos(t), cy + (r - 0.1) * math.sin(t), INK, w=0.025)
    c.line(cx, cy, cx, cy - r * 0.62, INK, w=0.045)
    c.line(cx, cy, cx + r * 0.5, cy + r * 0.2, RED, w=0.04)
    c.circle(cx, cy, 0.025, INK)


def arrow_head(c, x, y, angle, size, colour):
    """A filled triangle pointing in the direction angle (radians) with its tip at (x, y)."""
    back = angle + math.pi
    left = (x + size * math.cos(back - 0.5), y + size * math.sin(back - 0.5))
    right = (x + size * math.cos(back + 0.5), y + size * math.sin(back + 0.5))
    for i in range(16):
        t = i / 15
        c.line(x, y, left[0] + (right[0] - left[0]) * t, left[1] + (right[1] - left[1]) * t, colour, w=0.03)


def turning_arrow(c, cx, cy, r, colour=GREEN, w=0.07):
    """Three quarters of a circle, clockwise, with an arrow head at its end."""
    start, end = -150, 120
    steps = 36
    points = [(cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
               cy + r * math.sin(math.radians(start + (end - start) * i / steps))) for i in range(steps + 1)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        c.line(x0, y0, x1, y1, colour, w=w)
    x, y = points[-1]
    tangent = math.radians(end) + math.pi / 2
    arrow_head(c, x + 0.05 * math.cos(tangent), y + 0.05 * math.sin(tangent), tangent, 0.17, colour)


def straight_arrow(c, x0, y, x1, colour=GREEN, w=0.07):
    c.line(x0, y, x1 - 0.06, y, colour, w=w)
    arrow_head(c, x1, y, 0.0, 0.14, colour)


def key(c, x0, y0, x1, y1, colour=YELLOW):
    """A key lying from its ring at (x0, y0) to its tip at (x1, y1)."""
    angle = math.atan2(y1 - y0, x1 - x0)
    nx, ny = -math.sin(angle), math.cos(angle)
    c.line(x0, y0, x1, y1, INK, w=0.1)
    for t in (0.72, 0.88):
        bx, by = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
        c.line(bx, by, bx + nx * 0.1, by + ny * 0.1, INK, w=0.08)
    c.circle(x0, y0, 0.14, INK)
    c.line(x0, y0, x1 - (x1 - x0) * 0.04, y1 - (y1 - y0) * 0.04, colour, w=0.045)
    for t in (0.72, 0.88):
        bx, by = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
        c.line(bx, by, bx + nx * 0.08, by + ny * 0.08, colour, w=0.035)
    c.circle(x0, y0, 0.11, colour)
    c.circle(x0, y0, 0.045, KEY)


def gear(c, cx, cy, r, colour=BLUE):
    c.circle(cx, cy, r * 0.75, INK)
    for a in range(0, 360, 45):
        t = math.radians(a)
        c.line(cx, cy, cx + r * math.cos(t), cy + r * math.sin(t), INK, w=r * 0.5)
    for a in range(0, 360, 45):
        t = math.radians(a)
        c.line(cx, cy, cx + (r - 0.025) * math.cos(t), cy + (r - 0.025) * math.sin(t), colour, w=r * 0.5 - 0.05)
    c.circle(cx, cy, r * 0.75 - 0.025, colour)
    c.circle(cx, cy, r * 0.3, INK)
    c.circle(cx, cy, r * 0.3 - 0.025, WHITE)


def database(c, x0, y0, x1, y1, colour=LIGHT):
    """A stack of discs: the database drum."""
    ry = (x1 - x0) * 0.18
    rx = (x1 - x0) / 2
    cx = (x0 + x1) / 2

    def ellipse(cy, fill, outline=True):
        for y in range(c.h):
            for x in range(c.n):
                px, py = (x + 0.5) / c.n, (y + 0.5) / c.n
                d = ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2
                if d <= 1.0:
                    c.px[y][x] = INK if outline and d > (1 - 0.05 / rx) ** 2 else fill

    ellipse(y1 - ry, colour)
    c.rect(x0, y0 + ry, x1, y1 - ry, INK)
    c.rect(x0 + 0.03, y0 + ry, x1 - 0.03, y1 - ry, colour)
    for t in (1 / 3, 2 / 3):
        cy = y0 + ry + (y1 - y0 - 2 * ry) * t
        for y in range(c.h):
            for x in range(c.n):
                px, py = (x + 0.5) / c.n, (y + 0.5) / c.n
                d = ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2
                if py > cy and (1 - 0.05 / rx) ** 2 < d <= 1.0:
                    c.px[y][x] = INK
    ellipse(y0 + ry, (238, 242, 250))


def plate(c, x0, y0, x1, y1):
    """A number plate: a yellow sign with a hash mark."""
    c.frame(x0, y0, x1, y1, INK, YELLOW, w=0.04)
    w, h = x1 - x0, y1 - y0
    for t in (0.4, 0.62):
        c.line(x0 + w * t, y0 + h * 0.2, x0 + w * (t - 0.08), y0 + h * 0.8, INK, w=0.045)
    for t in (0.4, 0.62):
        c.line(x0 + w * 0.2, y0 + h * t, x0 + w * 0.82, y0 + h * t, INK, w=0.045)


def calendar_page(c, x0, y0, x1, y1):
    c.frame(x0, y0, x1, y1, INK, WHITE, w=0.04)
    c.rect(x0, y0, x1, y0 + (y1 - y0) * 0.26, RED)
    c.frame(x0, y0, x1, y0 + (y1 - y0) * 0.26, INK, RED, w=0.04)
    for ring in (0.3, 0.7):
        x = x0 + (x1 - x0) * ring
        c.line(x, y0 - 0.05, x, y0 + 0.06, INK, w=0.05)
    for row in range(3):
        for col in range(4):
            x = x0 + (x1 - x0) * (0.18 + 0.21 * col)
            y = y0 + (y1 - y0) * (0.42 + 0.18 * row)
            fill = RED if (row, col) in ((1, 2), (2, 3)) else GREY
            c.rect(x - 0.035, y - 0.03, x + 0.035, y + 0.03, fill)


def icon_password(c):
    padlock(c)
    key(c, 0.66, 0.62, 0.96, 0.94)


def icon_reader_time(c):
    reader(c, 0.08, 0.52)
    small_clock(c, 0.68, 0.66, 0.28)


def icon_logon(c):
    person(c, 0.4, 0.95, BLUE)
    key(c, 0.68, 0.58, 0.96, 0.92)


def icon_reader_logon(c):
    reader(c, 0.08, 0.52)
    key(c, 0.66, 0.58, 0.96, 0.92)


def icon_reader_name(c):
    reader(c, 0.08, 0.52)
    c.frame(0.42, 0.58, 0.96, 0.86, INK, WHITE, w=0.04)
    for x0, x1 in ((0.5, 0.62), (0.66, 0.76), (0.8, 0.88)):
        c.line(x0, 0.72, x1, 0.72, BLUE, w=0.06)


def icon_address(c):
    reader(c, 0.08, 0.52)
    plate(c, 0.5, 0.5, 0.96, 0.9)


def icon_reset(c):
    reader(c, 0.08, 0.52)
    c.circle(0.72, 0.68, 0.26, WHITE)
    turning_arrow(c, 0.72, 0.68, 0.19)


def icon_search(c):
    events_list(c)
    c.circle(0.62, 0.6, 0.22, INK)
    c.circle(0.62, 0.6, 0.16, LIGHT)
    c.line(0.77, 0.75, 0.94, 0.92, INK, w=0.12)


def icon_account(c):
    person(c, 0.4, 0.95, BLUE)
    gear(c, 0.74, 0.72, 0.2)


def icon_parameters(c):
    configuration(c)
    gear(c, 0.74, 0.74, 0.2)


def icon_user_database(c):
    person(c, 0.3, 0.8, GREEN)
    person(c, 0.48, 0.86, BLUE)
    database(c, 0.6, 0.42, 0.96, 0.96)


def icon_holidays(c):
    reader(c, 0.06, 0.42)
    calendar_page(c, 0.42, 0.36, 0.96, 0.94)


def icon_clear_events(c):
    events_list(c)
    cross(c)


def icon_clear_users(c):
    person(c, 0.3, 0.8, GREEN)
    person(c, 0.5, 0.9, BLUE)
    cross(c)


def icon_move_scheme(c):
    small_clock(c, 0.28, 0.3, 0.24)
    small_clock(c, 0.72, 0.7, 0.24)
    c.line(0.2, 0.56, 0.2, 0.7, GREEN, w=0.07)
    straight_arrow(c, 0.2, 0.7, 0.46)


def icon_reader_configuration(c):
    reader(c, 0.08, 0.52)
    badge(c, 0.72, 0.68, 0.24, BLUE)
    c.rect(0.695, 0.63, 0.745, 0.82, WHITE)
    c.circle(0.72, 0.55, 0.032, WHITE)


ICONS = [
    (250, icon_password),
    (251, icon_reader_time),
    (255, icon_logon),
    (256, icon_reader_logon),
    (257, icon_address),
    (260, icon_reset),
    (262, icon_search),
    (266, icon_account),
    (309, icon_parameters),
    (320, icon_user_database),
    (324, icon_reader_name),
    (327, icon_holidays),
    (333, icon_clear_events),
    (334, icon_clear_users),
    (352, icon_move_scheme),
    (370, icon_reader_configuration),
]


def render(draw, size, factor):
    """The drawing at size pixels as rows of (r, g, b, a): each pixel averages factor x factor
    samples, the key colour counting as transparent."""
    big = Canvas(size * factor)
    draw(big)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            block = [big.px[y * factor + j][x * factor + i] for j in range(factor) for i in range(factor)]
            drawn = [p for p in block if p != KEY]
            if not drawn:
                row.append((0, 0, 0, 0))
                continue
            colour = tuple(round(sum(p[k] for p in drawn) / len(drawn)) for k in range(3))
            row.append(colour + (round(255 * len(drawn) / len(block)),))
        rows.append(row)
    return rows


def icon_image(rows):
    """One image of an icon file: the bitmap header (twice the height), the pixels bottom-up and
    the transparency mask."""
    size = len(rows)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def write_icon(path, images):
    data = [icon_image(rows) for rows in images]
    out = bytearray(struct.pack('<HHH', 0, 1, len(data)))
    offset = 6 + 16 * len(data)
    for rows, image in zip(images, data):
        size = len(rows)
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in data:
        out += image
    with open(path, 'wb') as f:
        f.write(out)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'resources', 'ICON')
    os.makedirs(folder, exist_ok=True)
    for icon, draw in ICONS:
        write_icon(os.path.join(folder, '%d.ico' % icon), [render(draw, size, factor) for size, factor in SIZES])


if __name__ == '__main__':
    main()
