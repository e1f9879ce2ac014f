#!/usr/bin/env python3
"""Draws the transfer-settings wizard's images into resources/BITMAP (24-bit BMP, magenta key),
with the drawing helpers of make_view_images.py.

211: 16 pixels, 3 images, the notes' images: 0 information, 1 warning, 2 hint.
220: 49 pixels, the wizard's header image: settings going from one reader to another.
224: 16 pixels, 3 images, card holders by level: 0 user, 1 programming card, 2 programming pad.
Run it again after changing a drawing; the images are checked in.
"""
from make_view_images import (BLUE, GREEN, INK, LIGHT, RED, WHITE, YELLOW, write_strips, information, person,
                              reader)


def warning(c):
    for i in range(c.n):
        y = (i + 0.5) / c.n
        half = 0.45 * (y - 0.08) / 0.84
        if 0.08 <= y <= 0.92:
            c.rect(0.5 - half, y - 0.5 / c.n, 0.5 + half, y + 0.5 / c.n, YELLOW)
    c.rect(0.45, 0.35, 0.55, 0.68, INK)
    c.rect(0.45, 0.75, 0.55, 0.84, INK)


def hint(c):
    c.circle(0.5, 0.4, 0.3, YELLOW)
    c.circle(0.5, 0.4, 0.3, INK, YELLOW, ring=max(1.0 / c.n, 0.07))
    c.rect(0.38, 0.7, 0.62, 0.9, INK)


def card(c):
    c.frame(0.08, 0.25, 0.92, 0.78, INK, YELLOW)
    c.rect(0.18, 0.38, 0.45, 0.52, RED)


def pad(c):
    c.frame(0.15, 0.08, 0.85, 0.92, INK, LIGHT)
    for row in range(3):
        for col in range(3):
            x = 0.32 + 0.18 * col
            y = 0.32 + 0.2 * row
            c.rect(x - 0.06, y - 0.06, x + 0.06, y + 0.06, INK)


def transfer(c):
    c.rect(0, 0, 1, 1, WHITE)  # the header shows the image as it is, without a key colour
    reader(c, 0.04, 0.36)
    reader(c, 0.64, 0.96)
    c.line(0.42, 0.5, 0.58, 0.5, GREEN, w=0.07)
    c.line(0.5, 0.42, 0.58, 0.5, GREEN, w=0.07)
    c.line(0.5, 0.58, 0.58, 0.5, GREEN, w=0.07)


def main():
    write_strips([(211, 16, (information, warning, hint)), (220, 49, (transfer,)),
                  (224, 16, (lambda c: person(c, 0.5, 1.0, BLUE), card, pad))])


if __name__ == '__main__':
    main()
