#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the program authors
# SPDX-License-Identifier: MIT
"""A model of the display, written apart from the program, from which the
scripted cases' expected values come.

    tests/model.py                 the least draw that turns each test
    tests/model.py DRAW...         the text those draws print, pauses as <USEC>
    tests/model.py --batch         for each line of draws on stdin: a line
                                   "USED LENGTH", the number of draws taken
                                   and the length of the text, then the text

Each float step is done in double, where it is exact or rounded well past
float's precision, and then rounded to float on its own through struct, ties
to even: the rounding the program must do, reached another way.
"""
import struct
import sys


def fl(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def fraction(draw):
    return fl(fl(float(draw)) / 2147483648.0)


def f(draw, a, b):
    a, b = fl(a), fl(b)
    return fl(fl(fl(b - a) * fraction(draw)) + a)


def d(draw, a, b):
    u = fl(fraction(draw) * fl(float(b) - float(a)))
    return int(fl(fl(float(a) + u) + 0.5))


def least(a, b, k):
    """The least draw for which d(a, b) > k, by bisection: d grows with the draw."""
    lo, hi = 0, 2147483647
    while lo < hi:
        mid = (lo + hi) // 2
        lo, hi = (lo, mid) if d(mid, a, b) > k else (mid + 1, hi)
    return lo


def display(draws, taken=None):
    """The text that draws print, pauses as <USEC>; taken, a list, gets the
    number of draws the script took."""
    draws = iter(draws)
    used = [0]

    def take():
        used[0] += 1
        return next(draws)

    out = []
    fd = lambda a, b: f(take(), a, b)
    dd = lambda a, b: d(take(), a, b)

    def rpnt(a, b, text):
        n = 0
        while dd(a, b) > n:
            out.append(text)
            n += 1

    def pause():
        out.append("<%d>" % dd(40000, 200000))

    out.append("%f \n" % fd(1.2, 3.3))
    rpnt(0, 34, "-")
    out.append("\n")
    pause()
    row = 0
    while dd(1, 3) > row:
        for a, b in ((327.2, 423.3), (-4.2, 0.3), (1.2, 3.3)):
            rpnt(0, 3, " ")
            if dd(0, 1) > 0:
                out.append("%f" % fd(a, b))
        out.append("\n")
        pause()
        row += 1
    if dd(0, 3) > 0:
        rpnt(0, 28, "-")
    out.append("\n")
    pause()
    if dd(0, 1) > 0:
        rpnt(0, 3, " ")
        out.append("%f" % fd(1.2, 3.3))
    out.append("\n")
    pause()
    if dd(0, 2) > 1:
        out.append("\nProcess complete.\n")
    elif dd(0, 1) > 0:
        out.append("\nAnomaly detected, aborting scan.\n")
    elif dd(0, 4) > 0:
        out.append("\nTermination criteria met, closing program.\n")
    if taken is not None:
        taken.append(used[0])
    return "".join(out)


if __name__ == "__main__":
    if sys.argv[1:] == ["--batch"]:
        for line in sys.stdin:
            taken = []
            text = display((int(w) for w in line.split()), taken)
            sys.stdout.write("%d %d\n%s" % (taken[0], len(text), text))
    elif len(sys.argv) > 1:
        print(repr(display(int(w) for w in sys.argv[1:])))
    else:
        for a, b, k in [(0, 1, 0), (1, 3, 1), (1, 3, 2), (0, 3, 0), (0, 3, 1), (0, 3, 2),
                        (0, 34, 0), (0, 34, 33), (0, 28, 0), (0, 28, 27), (0, 2, 1), (0, 4, 0)]:
            print("d(%d, %d) > %d from %d" % (a, b, k, least(a, b, k)))
