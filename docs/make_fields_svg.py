#!/usr/bin/env python3
"""Draws chroma-fields.svg: where quartersieve -fields puts the chroma rows
of an interlaced 4:2:0 frame, for the default field phases (1 3, H.262's)
and for -fieldphase 0 2. Run from this folder; writes the SVG."""

CELL = 40                 # one frame row, in SVG units
TOP, BOTTOM = "#1f77b4", "#d62728"
ROWS = 8
COLUMNS = 4


def frame_row(field, phase, k):
    """Frame row of chroma row k of a field (0 top, 1 bottom) at phase."""
    return 2 * (2 * k + phase / 4) + field


out = []
add = out.append
width = 2 * (COLUMNS * CELL + 260) + 40
height = ROWS * CELL + 110
add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
    f'viewBox="0 0 {width} {height}" font-family="sans-serif">')
add('<style>.small{font-size:12px}.title{font-size:14px;font-weight:bold}</style>')
add(f'<rect width="{width}" height="{height}" fill="white"/>')
for panel, (phases, title) in enumerate([((1, 3), "-fieldphase 1 3 (default, H.262)"),
                                         ((0, 2), "-fieldphase 0 2")]):
    x0 = 70 + panel * (COLUMNS * CELL + 300)
    y0 = 60
    add(f'<text x="{x0 - 40}" y="28" class="title">{title}</text>')
    for r in range(ROWS):
        colour = TOP if r % 2 == 0 else BOTTOM
        y = y0 + r * CELL
        add(f'<text x="{x0 - 30}" y="{y + 4}" class="small" text-anchor="middle">{r}</text>')
        for c in range(COLUMNS):
            add(f'<circle cx="{x0 + c * CELL}" cy="{y}" r="6" fill="none" '
                f'stroke="{colour}" stroke-width="2"/>')
    for field, colour, name in [(0, TOP, "top"), (1, BOTTOM, "bottom")]:
        for k in range(ROWS // 4):
            row = frame_row(field, phases[field], k)
            y = y0 + row * CELL
            for c in range(0, COLUMNS, 2):
                x = x0 + c * CELL
                d = 10
                add(f'<polygon points="{x},{y - d} {x + d},{y} {x},{y + d} {x - d},{y}" '
                    f'fill="{colour}"/>')
            add(f'<text x="{x0 + COLUMNS * CELL + 10}" y="{y + 4}" class="small">'
                f'{name} chroma row {k}: frame row {row:g} (chroma plane row {2 * k + field})'
                f'</text>')
legend_y = y0 + ROWS * CELL + 20
add(f'<circle cx="40" cy="{legend_y}" r="6" fill="none" stroke="{TOP}" stroke-width="2"/>')
add(f'<text x="54" y="{legend_y + 4}" class="small">top field luma (even rows)</text>')
add(f'<circle cx="260" cy="{legend_y}" r="6" fill="none" stroke="{BOTTOM}" stroke-width="2"/>')
add(f'<text x="274" y="{legend_y + 4}" class="small">bottom field luma (odd rows)</text>')
add(f'<text x="500" y="{legend_y + 4}" class="small">diamonds: each field\'s chroma, '
    f'filtered from its own rows only (horizontal phase 0)</text>')
add('</svg>')
with open("chroma-fields.svg", "w") as f:
    f.write("\n".join(out) + "\n")
