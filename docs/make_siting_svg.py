#!/usr/bin/env python3
"""Draws chroma-siting.svg: where quartersieve's 4:2:0 chroma samples land
on the luma grid for each phase. Run from this folder; writes the SVG."""

CELL = 60          # one luma sample step, in SVG units
R_LUMA = 7
R_CHROMA = 9
COLOURS = ["#d62728", "#1f77b4", "#2ca02c", "#9467bd"]   # phase 0..3
# Centre of weight of each phase's taps, in luma samples past 2i.
CENTRES = [0.0, 35 / 128, 0.5, 93 / 128]

out = []
def add(s):
    out.append(s)

def luma_grid(x0, y0, cols, rows):
    for r in range(rows):
        for c in range(cols):
            add(f'<circle cx="{x0 + c * CELL}" cy="{y0 + r * CELL}" r="{R_LUMA}" '
                f'fill="none" stroke="#555" stroke-width="1.5"/>')
    for c in range(cols):
        add(f'<text x="{x0 + c * CELL}" y="{y0 - 18}" class="small" text-anchor="middle">{c}</text>')
    for r in range(rows):
        add(f'<text x="{x0 - 22}" y="{y0 + r * CELL + 4}" class="small" text-anchor="middle">{r}</text>')

def chroma(x, y, colour, label=None):
    d = R_CHROMA * 1.3
    add(f'<polygon points="{x:.1f},{y - d:.1f} {x + d:.1f},{y:.1f} {x:.1f},{y + d:.1f} '
        f'{x - d:.1f},{y:.1f}" fill="{colour}"/>')
    if label:
        add(f'<text x="{x}" y="{y + 4}" class="tiny" text-anchor="middle" fill="white">{label}</text>')

W, H = 1000, 790
add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}" '
    'font-family="DejaVu Sans, Arial, sans-serif">')
add('<style>.title{font-size:18px;font-weight:bold}.label{font-size:14px}'
    '.small{font-size:12px;fill:#444}.tiny{font-size:10px;font-weight:bold}</style>')
add(f'<rect width="{W}" height="{H}" fill="white"/>')

# Panel 1: horizontal phase, one luma row, output samples i = 0 and 1.
x0, y0 = 70, 90
add('<text x="30" y="36" class="title">Horizontal phase uv_ph_x (one luma row)</text>')
luma_grid(x0, y0, 5, 1)
hnames = ["left (co-sited)", "about 1/4 right", "center", "about 3/4 right"]
for p in range(4):
    for i in range(2):
        x = x0 + (2 * i + CENTRES[p]) * CELL
        y = y0 + 44 + p * 30
        add(f'<line x1="{x:.1f}" y1="{y0 + 10}" x2="{x:.1f}" y2="{y - 12:.1f}" '
            f'stroke="{COLOURS[p]}" stroke-dasharray="3,3"/>')
        chroma(x, y, COLOURS[p], str(p))
    add(f'<text x="{x0 + 4.5 * CELL}" y="{y0 + 49 + p * 30}" class="label" fill="{COLOURS[p]}">'
        f'phase {p}: {hnames[p]}</text>')

# Panel 2: vertical phase, one luma column, output rows j = 0 and 1.
x0, y0 = 560, 90
add('<text x="520" y="36" class="title">Vertical phase uv_ph_y (one luma column)</text>')
luma_grid(x0, y0, 1, 5)
vnames = ["top (co-sited)", "about 1/4 down", "center", "about 3/4 down"]
for p in range(4):
    for j in range(2):
        y = y0 + (2 * j + CENTRES[p]) * CELL
        x = x0 + 50 + p * 36
        add(f'<line x1="{x0 + 10}" y1="{y:.1f}" x2="{x - 12:.1f}" y2="{y:.1f}" '
            f'stroke="{COLOURS[p]}" stroke-dasharray="3,3"/>')
        chroma(x, y, COLOURS[p], str(p))
    add(f'<text x="{x0 + 210}" y="{y0 + 4 + p * 26}" class="label" fill="{COLOURS[p]}">'
        f'phase {p}: {vnames[p]}</text>')

# Panel 3: the named conventions, each on a 4 x 4 luma grid.
add('<text x="30" y="410" class="title">Named conventions (4 x 4 luma samples, 2 x 2 chroma)</text>')
conventions = [("top-left (BT.2020)", "-phase 0 0", 0, 0),
               ("MPEG-2 (left, center)", "-phase 0 2", 0, 2),
               ("JPEG (center, center)", "-phase 2 2", 2, 2)]
for k, (name, option, px, py) in enumerate(conventions):
    x0, y0 = 80 + k * 320, 470
    luma_grid(x0, y0, 4, 4)
    for i in range(2):
        for j in range(2):
            chroma(x0 + (2 * i + CENTRES[px]) * CELL, y0 + (2 * j + CENTRES[py]) * CELL, "#ff7f0e")
    add(f'<text x="{x0 - 30}" y="{y0 + 4 * CELL - 4}" class="label">{name}</text>')
    add(f'<text x="{x0 - 30}" y="{y0 + 4 * CELL + 16}" class="label">quartersieve {option}</text>')

add(f'<text x="30" y="{H - 16}" class="small">Circles: luma samples (numbered columns and rows). '
    'Diamonds: 4:2:0 chroma samples, at the centre of weight of the phase filter '
    '(2i + 0, 35/128, 1/2 or 93/128 luma samples).</text>')
add('</svg>')
open("chroma-siting.svg", "w").write("\n".join(out) + "\n")
