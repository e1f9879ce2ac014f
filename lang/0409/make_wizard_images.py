#!/usr/bin/env python3
"""Draws the transfer-settings wizard's images into resources/BITMAP (24-bit BMP, magenta key),
with the drawing helpers of make_view_images.py.

211: 16 pixels, 5 images, the notes' images: 0 question, 1 information, 2 warning, 3 error, 4 done.
220: 49 pixels, the wizard's header image: settings going from one reader to another.
224: 16 pixels, 6 images, card holders by level: 0 a person with a card, 1 with a programming
card, 2 with a programming keypad; 3 to 5 the same faded (outside the valid period, no PIN tries).
Run it again after changing a drawing; the images are checked in.
"""
from make_view_images import (BLUE, GREEN, INK, LIGHT, RED, WHITE, YELLOW, Canvas, blend, write_strips, information,
                              person, reader)


def warning(c):
    for i in range(c.n):
        y = (i + 0.5) / c.n
        half = 0.45 * (y - 0.08) / 0.84
        if 0.08 <= y <= 0.92:
            c.rect(0.5 - half, y - 0.5 / c.n, 0.5 + half, y + 0.5 / c.n, YELLOW)
    c.rect(0.45, 0.35, 0.55, 0.68, INK)
    c.rect(0.45, 0.75, 0.55, 0.84, INK)


def question(c):
    c.circle(0.5, 0.5, 0.46, BLUE)
    c.circle(0.5, 0.36, 0.2, WHITE, BLUE, ring=0.11)
    c.rect(0.24, 0.36, 0.5, 0.62, BLUE)
    c.rect(0.44, 0.5, 0.57, 0.64, WHITE)
    c.rect(0.44, 0.72, 0.57, 0.84, WHITE)


def error(c):
    c.circle(0.5, 0.5, 0.46, RED)
    c.line(0.3, 0.3, 0.7, 0.7, WHITE, w=0.14)
    c.line(0.3, 0.7, 0.7, 0.3, WHITE, w=0.14)


def done(c):
    c.circle(0.5, 0.5, 0.46, GREEN)
    c.line(0.26, 0.5, 0.44, 0.7, WHITE, w=0.14)
    c.line(0.44, 0.7, 0.76, 0.3, WHITE, w=0.14)


def card(c, x0=0.08, y0=0.25, x1=0.92, y1=0.78, stripe=RED, fill=YELLOW):
    c.frame(x0, y0, x1, y1, INK, fill)
    c.rect(x0 + (x1 - x0) * 0.12, y0 + (y1 - y0) * 0.25, x0 + (x1 - x0) * 0.45, y0 + (y1 - y0) * 0.52, stripe)


def pad(c, x0=0.15, y0=0.08, x1=0.85, y1=0.92):
    c.frame(x0, y0, x1, y1, INK, LIGHT)
    for row in range(3):
        for col in range(3):
            x = x0 + (x1 - x0) * (0.25 + 0.25 * col)
            y = y0 + (y1 - y0) * (0.28 + 0.22 * row)
            c.rect(x - 0.04, y - 0.03, x + 0.04, y + 0.03, INK)


def holder(held):
    """A card holder: the person with what the level holds in front of it."""
    def draw(c):
        person(c, 0.36, 1.0, BLUE)
        if held == 'pad':
            pad(c, 0.6, 0.4, 0.98, 0.98)
        else:
            card(c, 0.5, 0.6, 1.0, 0.94, stripe=RED if held == 'programming' else INK,
                 fill=RED if held == 'programming' else YELLOW)
    return draw


def faded(draw, size):
    c = Canvas(size)
    draw(c)
    blend(c, (245, 245, 245), 0.6)
    return c


def transfer(c):
    c.rect(0, 0, 1, 1, WHITE)  # the header shows the image as it is, without a key colour
    reader(c, 0.04, 0.36)
    reader(c, 0.64, 0.96)
    c.line(0.42, 0.5, 0.58, 0.5, GREEN, w=0.07)
    c.line(0.5, 0.42, 0.58, 0.5, GREEN, w=0.07)
    c.line(0.5, 0.58, 0.58, 0.5, GREEN, w=0.07)


def main():
    holders = [holder('card'), holder('programming'), holder('pad')]
    write_strips([(211, 16, (question, information, warning, error, done)), (220, 49, (transfer,)),
                  (224, 16, holders + [faded(draw, 16) for draw in holders])])


if __name__ == '__main__':
    main()
