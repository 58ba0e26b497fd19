#!/usr/bin/env python3
"""The designer's artwork: writes the SVG sources and renders what the program ships.

    python3 make_artwork.py sources GEIST_SEMIBOLD.ttf   # rewrites the SVGs (lettering as outlines)
    python3 make_artwork.py render RENDER_SVG             # PNGs and the two splash movies from the SVGs

"render" needs the build's ostrel_render_svg and ImageMagick (run it inside ./dev.sh shell).
The PNG and WebP files it writes are committed; the programs never draw from the font.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.dirname(HERE)
BEAM = [(0, "#cb1eff"), (0.16, "#2a42ff"), (0.32, "#15e4ff"), (0.48, "#06aa00"), (0.64, "#fff805"), (0.8, "#ff5502"), (1, "#ff0000")]
# Mid-tones that read on the Daylight and on the Night splash alike.
INK = "#5b6478"
ACCENT = "#1f5fff"


def beam_gradient(name, x1="0", x2="1"):
    stops = "".join('<stop offset="%s" stop-color="%s"/>' % (o, c) for o, c in BEAM)
    return '<linearGradient id="%s" x1="%s" y1="0" x2="%s" y2="0">%s</linearGradient>' % (name, x1, x2, stops)


def icon_svg():
    return """<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#242c42"/><stop offset="1" stop-color="#0f1322"/></linearGradient>
    %s
  </defs>
  <rect x="24" y="24" width="464" height="464" rx="108" fill="url(#bg)"/>
  <rect x="26" y="26" width="460" height="460" rx="106" fill="none" stroke="#ffffff" stroke-opacity="0.10" stroke-width="4"/>
  <!-- The designer's mark: the T of the start screen's brand, on a canvas frame. -->
  <rect x="112" y="112" width="288" height="288" rx="56" fill="none" stroke="#f4f5f7" stroke-opacity="0.22" stroke-width="14"/>
  <path d="M168 180H344M256 180V344" fill="none" stroke="#f4f5f7" stroke-width="44" stroke-linecap="round"/>
  <rect x="168" y="380" width="176" height="16" rx="8" fill="url(#beam)"/>
</svg>
""" % beam_gradient("beam")


def splash_svg():
    lines = []
    for x in range(0, 1281, 80):
        lines.append('<path d="M%d 0V840"/>' % x)
    for y in range(0, 841, 80):
        lines.append('<path d="M0 %dH1280"/>' % y)
    return """<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="840" viewBox="0 0 1280 840">
  <defs>%s</defs>
  <!-- A drawing grid, faint, under the splash's own colour; the beam crosses its lower half. -->
  <g fill="none" stroke="%s" stroke-opacity="0.10" stroke-width="2">%s</g>
  <path d="M-40 760C260 640 520 700 760 560S1160 420 1320 300" fill="none" stroke="url(#beam)" stroke-opacity="0.35" stroke-width="10" stroke-linecap="round"/>
  <path d="M-40 800C300 700 560 760 800 620S1180 500 1320 400" fill="none" stroke="url(#beam)" stroke-opacity="0.18" stroke-width="4" stroke-linecap="round"/>
</svg>
""" % (beam_gradient("beam"), INK, "".join(lines))


def lockup_svg(outline, text_end, beam_width=None, text_opacity=1.0, glint=None):
    # 1280 x 462: the splash's 640 x 231 animation area at twice its size.
    full = text_end - 300
    width = full if beam_width is None else beam_width
    glint_rect = ""
    if glint is not None:
        glint_rect = '<rect x="%.1f" y="300" width="90" height="10" rx="5" fill="#ffffff" fill-opacity="0.55"/>' % (300 + glint * (full - 90))
    return """<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="462" viewBox="0 0 1280 462">
  <defs>%s</defs>
  <g opacity="%.3f">
    <rect x="120" y="150" width="140" height="140" rx="34" fill="none" stroke="%s" stroke-width="10"/>
    <path d="M158 196H222M190 196V258" fill="none" stroke="%s" stroke-width="14" stroke-linecap="round"/>
    %s
  </g>
  <rect x="300" y="300" width="%.1f" height="10" rx="5" fill="url(#beam)"/>
  %s
</svg>
""" % (beam_gradient("beam"), text_opacity, INK, ACCENT, outline, max(width, 0.0), glint_rect)


def outline(font, size, x, baseline, text, fill):
    out = subprocess.run([sys.executable, os.path.join(RES, "..", "..", "shared", "tools", "outline_text.py"), font, str(size),
                          str(x), str(baseline), text, fill], check=True, capture_output=True, text=True)
    end = float(out.stderr.split("x=")[1].split(" ")[0])
    return out.stdout.strip(), end


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def sources(font):
    write(os.path.join(HERE, "ostrel-tessan-icon.svg"), icon_svg())
    write(os.path.join(HERE, "ostrel-tessan-splash.svg"), splash_svg())
    ostrel, end = outline(font, 104, 300, 262, "Ostrel", INK)
    tessan, end = outline(font, 104, end + 28, 262, "Tessan", ACCENT)
    # The lettering for the frames is kept beside the lockup, so "render" needs no font.
    write(os.path.join(HERE, "lockup-lettering.svgfrag"), "%s\n%s\n<!-- end %.1f -->\n" % (ostrel, tessan, end))
    write(os.path.join(HERE, "ostrel-tessan-lockup.svg"), lockup_svg(ostrel + "\n    " + tessan, end))


def render(tool):
    with open(os.path.join(HERE, "lockup-lettering.svgfrag")) as f:
        frag = f.read()
    end = float(frag.split("<!-- end ")[1].split(" ")[0])
    lettering = "\n    ".join(line for line in frag.splitlines() if line.startswith("<path"))
    jobs = [(os.path.join(HERE, "ostrel-tessan-icon.svg"), os.path.join(RES, "images", "ostrel-tessan.png"), 512, 512),
            (os.path.join(HERE, "ostrel-tessan-splash.svg"), os.path.join(RES, "images", "ostrel-tessan-splash.png"), 1280, 840),
            (os.path.join(HERE, "ostrel-tessan-lockup.svg"), os.path.join(RES, "splash", "still.png"), 1280, 462)]
    os.makedirs(os.path.join(RES, "images"), exist_ok=True)
    os.makedirs(os.path.join(RES, "splash"), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        movies = {"intro": [], "loop": []}
        full = end - 300
        for i in range(24):  # intro: the lettering comes up while the beam is drawn under it
            t = (i + 1) / 24.0
            ease = 1 - (1 - t) ** 3
            movies["intro"].append(lockup_svg(lettering, end, beam_width=full * ease, text_opacity=min(1.0, t * 1.6)))
        for i in range(30):  # loop: a glint runs along the beam
            movies["loop"].append(lockup_svg(lettering, end, glint=i / 29.0))
        for name, frames in movies.items():
            for n, svg in enumerate(frames):
                src = os.path.join(tmp, "%s-%02d.svg" % (name, n))
                write(src, svg)
                jobs.append((src, os.path.join(tmp, "%s-%02d.png" % (name, n)), 1280, 462))
        args = [tool]
        for src, dst, w, h in jobs:
            args += [src, dst, str(w), str(h)]
        subprocess.run(args, check=True)
        for name, loop in (("intro", "1"), ("loop", "0")):
            pngs = sorted(os.path.join(tmp, f) for f in os.listdir(tmp) if f.startswith(name + "-") and f.endswith(".png"))
            subprocess.run(["convert", "-delay", "4", "-loop", loop, "-dispose", "Background"] + pngs +
                           ["-define", "webp:lossless=true", os.path.join(RES, "splash", name + ".webp")], check=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "sources":
        sources(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "render":
        render(sys.argv[2])
    else:
        sys.exit(__doc__)
