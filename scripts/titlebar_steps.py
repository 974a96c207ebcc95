#!/usr/bin/env python3
"""Prints the title bar's two lit-plan animations as held steps, for src/titlebar.html.

The curves: the gem's flicker, linear, 1 with two quick dips (0.6 at 62 %, 0.7 at 65 % of 5 s);
the glow's breathing, ease-in-out, 0.55, 0.9 at 50 %, 0.3 at 62 %. Each stretch between two of
their keyframes becomes levels DELTA of opacity apart at most (the last being the keyframe's own
value), each shown while the curve is nearer to it than to the next: the page runs them with
step-end timing, so the engine draws a frame only when a level changes instead of every frame.

Usage: titlebar_steps.py [DELTA_BREATH] [DELTA_FLICKER]   (0.05, 0.2)
"""
import math
import sys


def cubic_bezier(x1, y1, x2, y2):
    """The time (0..1) at which the timing function's output reaches a value (0..1)."""

    def at(t, a, b):
        return 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3

    def time_of(value):
        low, high = 0.0, 1.0
        for _ in range(60):
            middle = (low + high) / 2
            low, high = (middle, high) if at(middle, y1, y2) < value else (low, middle)
        return at((low + high) / 2, x1, x2)

    return time_of


LINEAR = lambda value: value  # noqa: E731
EASE_IN_OUT = cubic_bezier(0.42, 0, 0.58, 1)


def held_steps(keyframes, timing, delta):
    steps = [keyframes[0]]
    for (start, first), (end, last) in zip(keyframes, keyframes[1:]):
        count = math.ceil(abs(last - first) / delta - 1e-9)
        for level in range(1, count + 1):
            at = start + (end - start) * timing((level - 0.5) / count)
            steps.append((at, first + (last - first) * level / count))
    return steps


def css(name, steps):
    lines = [f"  @keyframes {name} {{"]
    for at, opacity in steps:
        when = "0%, 100%" if at == 0 else f"{at:.2f}".rstrip("0").rstrip(".") + "%"
        value = f"{opacity:.3f}".rstrip("0").rstrip(".")
        lines.append(f"    {when} {{ opacity: {value}; }}")
    lines.append("  }")
    return "\n".join(lines)


def main():
    breath = float(sys.argv[1]) if len(sys.argv) > 1 else 0.05
    flicker = float(sys.argv[2]) if len(sys.argv) > 2 else 0.2
    print(css("flicker", held_steps(
        [(0, 1), (61, 1), (62, 0.6), (63.5, 1), (65, 0.7), (66, 1), (100, 1)], LINEAR, flicker)))
    print(css("breathe", held_steps(
        [(0, 0.55), (50, 0.9), (62, 0.3), (100, 0.55)], EASE_IN_OUT, breath)))


if __name__ == "__main__":
    main()
