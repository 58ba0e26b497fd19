#!/usr/bin/env python3
"""Prints an SVG <path> that draws a line of text in a font's outlines.

Used to keep the wordmarks' lettering independent of the fonts installed where
an SVG is rendered: python3 outline_text.py FONT.ttf SIZE X BASELINE TEXT [FILL]
(needs python3-fonttools; the wordmarks use Geist SemiBold, fetched by dev/fetch-assets.sh).
"""
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont


def outline(font_path, size, x, baseline, text):
    font = TTFont(font_path)
    scale = size / font["head"].unitsPerEm
    cmap = font.getBestCmap()
    glyphs = font.getGlyphSet()
    hmtx = font["hmtx"]
    kern = {}
    pen = SVGPathPen(glyphs)
    cursor = x
    previous = None
    for ch in text:
        name = cmap.get(ord(ch))
        if name is None:
            continue
        cursor += kern.get((previous, name), 0) * scale
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, cursor, baseline)))
        cursor += hmtx[name][0] * scale
        previous = name
    return pen.getCommands(), cursor


def main():
    font_path, size, x, baseline, text = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
    fill = sys.argv[6] if len(sys.argv) > 6 else "currentColor"
    commands, end = outline(font_path, size, x, baseline, text)
    # Two decimals are finer than a device pixel at any size the marks are drawn.
    import re
    commands = re.sub(r"-?\d+\.\d+", lambda m: ("%.2f" % float(m.group())).rstrip("0").rstrip("."), commands)
    print('<path id="lettering" fill="%s" d="%s"/>' % (fill, commands))
    print("<!-- text ends at x=%.1f -->" % end, file=sys.stderr)


if __name__ == "__main__":
    main()
