#!/usr/bin/env python3
"""The chroma upsampler's taps: prints UpsampleFilterTable as the C++
literal of chromasite/filter/chroma_upsample.cpp and draws chroma-upsampler.svg
(the kernel with the integer taps on it, and each fraction's frequency
response). Run from this folder; needs only Python 3.

Row f (0 .. 7) interpolates at f/8 of an input sample past input b: tap k
(0 .. 7) lies over input b - 3 + k, at distance d = k - 3 - f/8 from the
output. The weights are the Lanczos kernel with a = 4,
L(d) = sinc(d) sinc(d / 4) for |d| < 4 (0 elsewhere), sinc(x) =
sin(pi x) / (pi x): its window (the stretched central lobe of a sinc)
reaches exactly over the 8 taps, and it is 0 at every whole d but 0, so
fraction 0 is the identity.

Each row: the weights in double precision, scaled to sum to 128, each
rounded to the nearest integer (halves up); then, while the row does not
sum to 128, the tap whose rounding moved it furthest from its exact value
in the direction of the missing sum moves by 1 back towards it. Rows 0 to 4
are computed so (row 4 is symmetric: its taps move in mirrored pairs);
rows 5 to 7 are rows 3 to 1 reversed, so that fraction f and 1 - f are
exact mirror images.
"""

import cmath
import math
import os
import sys

TAPS = 8
SCALE = 128
A = 4


def sinc(x):
    return 1.0 if x == 0 else math.sin(math.pi * x) / (math.pi * x)


def lanczos(d):
    d = abs(d)
    return sinc(d) * sinc(d / A) if d < A else 0.0


def exact_row(f):
    weights = [lanczos(k - 3 - f / 8) for k in range(TAPS)]
    total = sum(weights)
    return [SCALE * w / total for w in weights]


def integer_row(f):
    exact = exact_row(f)
    taps = [math.floor(e + 0.5) for e in exact]
    symmetric = f == 4
    while sum(taps) != SCALE:
        step = 1 if sum(taps) < SCALE else -1
        # How far each tap would move towards its exact value.
        gain = [(exact[k] - taps[k]) * step for k in range(TAPS)]
        k = max(range(TAPS), key=lambda k: (gain[k], -k))
        taps[k] += step
        if symmetric:
            taps[TAPS - 1 - k] += step
    return taps


def table():
    rows = [integer_row(f) for f in range(5)]
    rows += [list(reversed(rows[8 - f])) for f in range(5, 8)]
    for f, row in enumerate(rows):
        assert sum(row) == SCALE, (f, row)
        assert row == list(reversed(rows[(8 - f) % 8])) or f == 0, f
    assert rows[0] == [0, 0, 0, SCALE, 0, 0, 0, 0]
    return rows


def literal(rows):
    lines = ["const int16_t UpsampleFilterTable[8][8] = {"]
    cells = ["{%s}," % ", ".join("%d" % t for t in row) for row in rows]
    width = max(len(c) for c in cells)
    for f, cell in enumerate(cells):
        lines.append("    %s   // %d/8" % (cell.ljust(width), f))
    lines.append("};")
    return "\n".join(lines)


def response(row, nu):
    """|sum of tap k x e^(-2 pi i nu k)| / 128 at nu cycles per input sample."""
    return abs(sum(t * cmath.exp(-2j * math.pi * nu * k) for k, t in enumerate(row))) / SCALE


def svg(rows):
    colours = ["#555555", "#d62728", "#ff7f0e", "#2ca02c", "#1f77b4",
               "#2ca02c", "#ff7f0e", "#d62728"]
    W, H = 900, 360
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
           f'viewBox="0 0 {W} {H}" font-family="DejaVu Sans, Arial, sans-serif">',
           '<style>.title{font-size:15px;font-weight:bold}.label{font-size:12px}'
           '.small{font-size:11px;fill:#444}</style>',
           f'<rect width="{W}" height="{H}" fill="white"/>']

    def axes(x0, y0, w, h, xs, ys, xlabel, ylabel, title):
        out.append(f'<text x="{x0}" y="{y0 - 16}" class="title">{title}</text>')
        out.append(f'<rect x="{x0}" y="{y0}" width="{w}" height="{h}" fill="none" stroke="#888"/>')
        for value, x in xs:
            out.append(f'<line x1="{x:.1f}" y1="{y0}" x2="{x:.1f}" y2="{y0 + h}" stroke="#eee"/>')
            out.append(f'<text x="{x:.1f}" y="{y0 + h + 15}" class="small" '
                       f'text-anchor="middle">{value}</text>')
        for value, y in ys:
            out.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x0 + w}" y2="{y:.1f}" stroke="#eee"/>')
            out.append(f'<text x="{x0 - 6}" y="{y + 4:.1f}" class="small" '
                       f'text-anchor="end">{value}</text>')
        out.append(f'<text x="{x0 + w / 2}" y="{y0 + h + 32}" class="label" '
                   f'text-anchor="middle">{xlabel}</text>')
        out.append(f'<text x="{x0 - 34}" y="{y0 + h / 2}" class="label" text-anchor="middle" '
                   f'transform="rotate(-90 {x0 - 34} {y0 + h / 2})">{ylabel}</text>')

    # Panel 1: the kernel over d = -4 .. 4, every row's taps / 128 on it.
    x0, y0, w, h = 60, 50, 380, 240
    lo, hi = -0.3, 1.1
    px = lambda d: x0 + (d + 4) / 8 * w
    py = lambda v: y0 + (hi - v) / (hi - lo) * h
    axes(x0, y0, w, h, [(d, px(d)) for d in range(-4, 5)],
         [(v, py(v)) for v in (-0.2, 0, 0.2, 0.4, 0.6, 0.8, 1.0)],
         "input position less output position (input samples)", "weight",
         "Lanczos-4 and the taps / 128 of each fraction")
    path = " ".join(f"{'M' if i == 0 else 'L'}{px(d):.1f},{py(lanczos(d)):.1f}"
                    for i, d in enumerate(x / 50 for x in range(-200, 201)))
    out.append(f'<path d="{path}" fill="none" stroke="#999" stroke-width="1.5"/>')
    out.append(f'<line x1="{x0}" y1="{py(0):.1f}" x2="{x0 + w}" y2="{py(0):.1f}" stroke="#888"/>')
    for f, row in enumerate(rows):
        for k, t in enumerate(row):
            out.append(f'<circle cx="{px(k - 3 - f / 8):.1f}" cy="{py(t / SCALE):.1f}" r="3" '
                       f'fill="{colours[f]}"/>')

    # Panel 2: |response| of fractions 0 .. 4 (8 - f has that of f).
    x0, y0, w, h = 520, 50, 340, 240
    lo, hi = 0.0, 1.1
    px = lambda nu: x0 + nu / 0.5 * w
    py = lambda v: y0 + (hi - v) / (hi - lo) * h
    axes(x0, y0, w, h, [(nu, px(nu)) for nu in (0, 0.1, 0.2, 0.3, 0.4, 0.5)],
         [(v, py(v)) for v in (0, 0.2, 0.4, 0.6, 0.8, 1.0)],
         "cycles per input sample", "gain", "Gain of each fraction's 8 taps")
    for f in range(5):
        path = " ".join(f"{'M' if i == 0 else 'L'}{px(nu):.1f},{py(response(rows[f], nu)):.1f}"
                        for i, nu in enumerate(n / 400 for n in range(201)))
        out.append(f'<path d="{path}" fill="none" stroke="{colours[f]}" stroke-width="1.8"/>')
        label = "f = 0/8" if f == 0 else f"f = {f}/8, {8 - f}/8" if f < 4 else "f = 4/8"
        out.append(f'<text x="{x0 + 12}" y="{y0 + h - 80 + f * 15}" class="label" '
                   f'fill="{colours[f]}">{label}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    rows = table()
    print(literal(rows))
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "chroma-upsampler.svg"), "w", encoding="utf-8") as f:
        f.write(svg(rows))
    # The largest rounding error of any tap, in 1/128.
    worst = max(abs(t - e) for f in range(8) for t, e in zip(rows[f], exact_row(f)))
    print("largest tap error: %.3f / 128" % worst, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
