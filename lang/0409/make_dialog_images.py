#!/usr/bin/env python3
"""Draws the dialogs' and wizards' other images into resources/BITMAP (24-bit BMP, magenta key),
with the drawing kit of make_view_images.py.

200: 96 pixels, the About dialog's picture.
201, 214, 221: 49 pixels, wizard headers: add user, remove user, firmware upload.
226, 227, 228, 229: 164 x 314 pixels, wizard watermarks: network settings, configuration and
transfer of settings, firmware upload, users. Their lowest rows are the plain blend, one colour
across, since a wizard taller than 314 pixels draws the last row on down to its bottom.
202, 213: 20 pixels, 4 images, the account list's add and remove buttons: 0 normal, 1 pushed,
2 focused or hovered, 3 disabled.
208: 16 pixels, 15 images, the reader view's second 16-pixel strip (indices 16 to 30): the
first 15 images of 207 with a mark for something new.
223: 16 pixels, 3 images, logon accounts: 0 user and installer level, 1 installer level, 2 user level.
328: 16 pixels, 3 images, holidays: 0 past (calendar with a tick), 1 running (calendar with an
arrow), 2 ahead (plain calendar).
346: 16 pixels, 3 overlay images over a card holder: 0 not valid now (no-entry sign), 1 no PIN
tries left (exclamation mark), 2 changed (pencil).
Run it again after changing a drawing; the images are checked in.
"""
import math

from make_parameter_images import installer
from make_view_images import (BLUE, DRAW, GREEN, GREY, INK, KEY, LIGHT, RED, WHITE, YELLOW, Canvas, gradient,
                              grey, blend, network, person, reader, shift, smooth, write_strips)

DEEP = (28, 62, 128)
SKY = (122, 170, 228)


def plus(c, cx, cy, r, colour=GREEN):
    c.rect(cx - r, cy - r * 0.32, cx + r, cy + r * 0.32, colour)
    c.rect(cx - r * 0.32, cy - r, cx + r * 0.32, cy + r, colour)


def minus(c, cx, cy, r, colour=RED):
    c.rect(cx - r, cy - r * 0.32, cx + r, cy + r * 0.32, colour)


def chip(c, x0, y0, x1, y1):
    pin = (y1 - y0) * 0.3
    for i in range(4):
        x = x0 + (x1 - x0) * (0.15 + 0.23 * i)
        c.line(x, y0 - pin, x, y1 + pin, INK, w=(x1 - x0) * 0.08)
    c.rect(x0, y0, x1, y1, INK)
    c.rect(x0 + (x1 - x0) * 0.25, y0 + (y1 - y0) * 0.25, x1 - (x1 - x0) * 0.25, y1 - (y1 - y0) * 0.25, GREY)


def calendar(c):
    c.frame(0.08, 0.14, 0.92, 0.94, INK, WHITE)
    c.rect(0.08, 0.14, 0.92, 0.36, RED)
    for row in range(2):
        for col in range(3):
            x, y = 0.3 + 0.2 * col, 0.52 + 0.2 * row
            c.rect(x - 0.05, y - 0.04, x + 0.05, y + 0.04, GREY)


def calendar_tick(c):
    calendar(c)
    c.line(0.36, 0.64, 0.5, 0.8, GREEN, w=0.14)
    c.line(0.5, 0.8, 0.82, 0.44, GREEN, w=0.14)


def calendar_arrow(c):
    calendar(c)
    c.line(0.24, 0.66, 0.76, 0.66, BLUE, w=0.14)
    c.line(0.56, 0.48, 0.78, 0.66, BLUE, w=0.12)
    c.line(0.56, 0.84, 0.78, 0.66, BLUE, w=0.12)


def no_entry(c):
    c.circle(0.3, 0.7, 0.28, RED)
    c.rect(0.12, 0.65, 0.48, 0.76, WHITE)


def exclamation(c):
    for i in range(c.n):
        y = (i + 0.5) / c.n
        if 0.4 <= y <= 1.0:
            half = 0.3 * (y - 0.4) / 0.6
            c.rect(0.3 - half, y - 0.5 / c.n, 0.3 + half, y + 0.5 / c.n, YELLOW)
    c.rect(0.26, 0.58, 0.34, 0.82, INK)
    c.rect(0.26, 0.88, 0.34, 0.95, INK)


def pencil(c):
    c.line(0.08, 0.92, 0.5, 0.5, YELLOW, w=0.16)
    c.line(0.08, 0.92, 0.14, 0.86, INK, w=0.12)


def new_mark(draw):
    def marked(c):
        draw(c)
        c.circle(0.8, 0.2, 0.2, YELLOW)
        c.circle(0.8, 0.2, 0.2, (200, 120, 20), YELLOW, ring=max(1.0 / c.n, 0.06))
    return marked


def account_user(c):
    person(c, 0.5, 1.0, BLUE)


def account_both(c):
    person(c, 0.3, 0.8, GREEN)
    installer(c)


def button_strip(draw):
    """The four button images of one drawing: normal, pushed, focused or hovered, disabled."""
    images = []
    for state in range(4):
        c = Canvas(20)
        draw(c)
        if state == 1:
            shift(c, 1, 1)
        elif state == 2:
            blend(c, WHITE, 0.2)
        elif state == 3:
            grey(c)
        images.append(c)
    return images


def add_account(c):
    person(c, 0.36, 0.85, BLUE)
    plus(c, 0.78, 0.74, 0.2)


def remove_account(c):
    person(c, 0.36, 0.85, BLUE)
    minus(c, 0.78, 0.74, 0.2)


def header(emblem):
    """A wizard header: the emblem on white, shown as it is (no key colour)."""
    def draw(c):
        c.rect(0, 0, 1, 1, WHITE)
        emblem(c)
    return smooth(draw, 49)


def header_add_user(c):
    person(c, 0.36, 0.9, BLUE)
    plus(c, 0.8, 0.76, 0.17)


def header_remove_user(c):
    person(c, 0.36, 0.9, BLUE)
    minus(c, 0.8, 0.76, 0.17)


def header_firmware(c):
    reader(c, 0.08, 0.5)
    chip(c, 0.6, 0.56, 0.92, 0.86)
    c.line(0.76, 0.1, 0.76, 0.44, GREEN, w=0.1)
    c.line(0.64, 0.3, 0.76, 0.44, GREEN, w=0.1)
    c.line(0.88, 0.3, 0.76, 0.44, GREEN, w=0.1)


def watermark(emblem):
    """A wizard watermark: a blue blend with two soft circles and the emblem in white; the
    circles keep clear of the bottom rows."""
    def draw(c):
        gradient(c, DEEP, SKY)
        aspect = c.h / c.n
        c.circle(0.8, 0.55, 0.55, (64, 104, 170))
        c.circle(0.1, aspect - 0.66, 0.52, (92, 140, 206))
        emblem(c, aspect / 2)
    return smooth(draw, 164, 314, factor=2)


def emblem_users(c, cy):
    c.circle(0.42, cy - 0.2, 0.13, WHITE)
    c.circle(0.42, cy + 0.2, 0.24, WHITE)
    c.rect(0.16, cy + 0.2, 0.68, cy + 0.44, WHITE)
    c.frame(0.5, cy + 0.08, 0.9, cy + 0.34, INK, YELLOW, w=0.02)
    c.rect(0.56, cy + 0.14, 0.7, cy + 0.22, RED)


def emblem_firmware(c, cy):
    c.frame(0.3, cy - 0.36, 0.7, cy + 0.36, WHITE, (238, 242, 250), w=0.03)
    c.rect(0.38, cy - 0.26, 0.62, cy - 0.12, (200, 210, 226))
    chip(c, 0.38, cy + 0.02, 0.62, cy + 0.22)
    c.line(0.84, cy - 0.4, 0.84, cy - 0.1, WHITE, w=0.05)
    c.line(0.76, cy - 0.18, 0.84, cy - 0.1, WHITE, w=0.05)
    c.line(0.92, cy - 0.18, 0.84, cy - 0.1, WHITE, w=0.05)


def emblem_network(c, cy):
    c.line(0.14, cy + 0.2, 0.86, cy + 0.2, WHITE, w=0.04)
    for x in (0.24, 0.5, 0.76):
        c.line(x, cy - 0.02, x, cy + 0.2, WHITE, w=0.04)
        c.frame(x - 0.1, cy - 0.3, x + 0.1, cy, WHITE, (238, 242, 250), w=0.025)
        c.rect(x - 0.06, cy - 0.25, x + 0.06, cy - 0.18, GREEN)


def emblem_configuration(c, cy):
    c.frame(0.32, cy - 0.34, 0.68, cy + 0.34, WHITE, (244, 246, 250), w=0.03)
    c.rect(0.38, cy - 0.26, 0.62, cy - 0.12, (200, 210, 226))
    c.circle(0.5, cy + 0.14, 0.05, (60, 190, 70))
    for r in (0.14, 0.24, 0.34):
        steps = 24
        points = [(0.62 + r * math.cos(math.radians(-50 + 100 * i / steps)),
                   cy + r * math.sin(math.radians(-50 + 100 * i / steps))) for i in range(steps + 1)]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            c.line(x0, y0, x1, y1, WHITE, w=0.03)
    c.frame(0.32, cy - 0.34, 0.68, cy + 0.34, WHITE, (244, 246, 250), w=0.03)
    c.rect(0.38, cy - 0.26, 0.62, cy - 0.12, (200, 210, 226))
    c.circle(0.5, cy + 0.14, 0.05, (60, 190, 70))


def about(c):
    gradient(c, DEEP, SKY)
    c.circle(0.85, 0.2, 0.45, (64, 104, 170))
    c.frame(0.3, 0.16, 0.62, 0.86, WHITE, (244, 246, 250), w=0.03)
    c.rect(0.36, 0.24, 0.56, 0.38, (200, 210, 226))
    c.circle(0.46, 0.66, 0.06, (60, 190, 70))
    for r in (0.14, 0.22):
        c.circle(0.62, 0.5, r, WHITE, ring=0.03)
    c.rect(0.3, 0.2, 0.62, 0.82, (244, 246, 250))
    c.rect(0.36, 0.24, 0.56, 0.38, (200, 210, 226))
    c.circle(0.46, 0.66, 0.06, (60, 190, 70))


def main():
    write_strips([
        (200, 96, [smooth(about, 96)]),
        (201, 49, [header(header_add_user)]),
        (214, 49, [header(header_remove_user)]),
        (221, 49, [header(header_firmware)]),
        (226, (164, 314), [watermark(emblem_network)]),
        (227, (164, 314), [watermark(emblem_configuration)]),
        (228, (164, 314), [watermark(emblem_firmware)]),
        (229, (164, 314), [watermark(emblem_users)]),
        (202, 20, button_strip(add_account)),
        (213, 20, button_strip(remove_account)),
        (208, 16, [new_mark(draw) for draw in DRAW[:15]]),
        (223, 16, [account_both, installer, account_user]),
        (328, 16, [calendar_tick, calendar_arrow, calendar]),
        (346, 16, [no_entry, exclamation, pencil]),
    ])


if __name__ == '__main__':
    main()
