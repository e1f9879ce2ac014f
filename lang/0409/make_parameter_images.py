#!/usr/bin/env python3
"""Draws the parameters pane's images into resources/BITMAP (24-bit BMP, magenta key),
with the drawing kit of make_view_images.py.

212: 16 pixels, 8 images, the parameter categories: 0 user, 1 installer, 2 event logging,
3 time zones, 4 miscellaneous, 5 anti-passback, 6 needs a reset of the reader, 7 unlock.
309: 48 pixels, the pane's icon. 250: 48 pixels, the change-access-code dialog's icon.
Run it again after changing a drawing; the strips are checked in.
"""
import math

from make_view_images import (BLUE, GREEN, GREY, INK, RED, WHITE, YELLOW, clock, configuration,
                              events_list, person, write_strips)


def padlock(c, open_=False, colour=YELLOW):
    ring = max(1.0 / c.n, 0.09)
    c.circle(0.5, 0.36, 0.2, INK, ring=ring)
    if open_:
        c.rect(0.56, 0.3, 0.74, 0.5, (255, 0, 255))
    c.frame(0.2, 0.44, 0.8, 0.9, INK, colour)
    c.rect(0.46, 0.58, 0.54, 0.76, INK)


def installer(c):
    person(c, 0.4, 0.85, BLUE)
    c.line(0.62, 0.62, 0.9, 0.9, INK, w=0.14)
    c.circle(0.62, 0.62, 0.14, GREY)


def anti_passback(c):
    c.line(0.12, 0.35, 0.8, 0.35, BLUE, w=0.12)
    c.line(0.62, 0.18, 0.84, 0.35, BLUE, w=0.12)
    c.line(0.88, 0.68, 0.2, 0.68, RED, w=0.12)
    c.line(0.38, 0.85, 0.16, 0.68, RED, w=0.12)


def reset_needed(c):
    ring = max(1.0 / c.n, 0.12)
    c.circle(0.5, 0.52, 0.36, RED, ring=ring)
    c.rect(0.5, 0.05, 0.95, 0.45, (255, 0, 255))
    c.line(0.5, 0.16, 0.84, 0.16, RED, w=0.12)
    c.line(0.7, 0.02, 0.86, 0.16, RED, w=0.12)
    c.line(0.7, 0.3, 0.86, 0.16, RED, w=0.12)


def parameters_icon(c):
    configuration(c)
    c.circle(0.78, 0.78, 0.2, BLUE)
    c.circle(0.78, 0.78, 0.08, WHITE)
    for a in range(0, 360, 45):
        r = math.radians(a)
        c.line(0.78, 0.78, 0.78 + 0.22 * math.cos(r), 0.78 + 0.22 * math.sin(r), BLUE, w=0.07)
    c.circle(0.78, 0.78, 0.08, WHITE)


CATEGORIES = [
    lambda c: person(c, 0.5, 1.0, BLUE),
    installer,
    lambda c: events_list(c),
    clock,
    configuration,
    anti_passback,
    reset_needed,
    lambda c: padlock(c, open_=True, colour=GREEN),
]


def main():
    write_strips([(212, 16, CATEGORIES), (309, 48, [parameters_icon]), (250, 48, [lambda c: padlock(c)])])


if __name__ == '__main__':
    main()
