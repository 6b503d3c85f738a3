#!/usr/bin/python3
"""Draws a terminal capture (tmux capture-pane -e -p) as a PNG.

    ansi2png.py CAPTURE.txt OUT.png [COLUMNS ROWS]

Understands what tmux writes: SGR colours (16, 256 and 24-bit), bold,
italic, underline, reverse, and wide characters. Uses Debian's
fonts-dejavu-core; python3-pil draws."""
import sys
import unicodedata

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
SIZE = 15
FG, BG = (205, 214, 244), (24, 24, 37)
BASIC = [(0, 0, 0), (205, 49, 49), (13, 188, 121), (229, 229, 16), (36, 114, 200), (188, 63, 188),
         (17, 168, 205), (229, 229, 229), (102, 102, 102), (241, 76, 76), (35, 209, 139), (245, 245, 67),
         (59, 142, 234), (214, 112, 214), (41, 184, 219), (255, 255, 255)]


def color256(n):
    if n < 16:
        return BASIC[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return steps[n // 36], steps[n // 6 % 6], steps[n % 6]
    v = 8 + (n - 232) * 10
    return v, v, v


ATTR_ON = {1: "bold", 3: "italic", 4: "under", 7: "rev"}
ATTR_OFF = {22: "bold", 23: "italic", 24: "under", 27: "rev"}


def extended(ps, k):
    """The colour of 38;2;r;g;b or 38;5;n starting at ps[k]; the index of its last number."""
    if ps[k + 1] == 2 and k + 4 < len(ps):
        return tuple(ps[k + 2:k + 5]), k + 4
    if ps[k + 1] == 5 and k + 2 < len(ps):
        return color256(ps[k + 2]), k + 2
    return None, k


def width(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def parse(text, cols, rows):
    """The grid: rows of cells (char, fg, bg, bold, italic, underline)."""
    grid = [[(" ", None, None, False, False, False)] * cols for _ in range(rows)]
    fg = bg = None
    attrs = {"bold": False, "italic": False, "under": False, "rev": False}
    for y, line in enumerate(text.split("\n")[:rows]):
        x, i = 0, 0
        while i < len(line):
            c = line[i]
            if c == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not ("@" <= line[j] <= "~"):
                    j += 1
                if j < len(line) and line[j] == "m":
                    ps = [int(p) if p.isdigit() else 0 for p in line[i + 2:j].replace(":", ";").split(";")]
                    k = 0
                    while k < len(ps):
                        p = ps[k]
                        if p == 0:
                            fg = bg = None
                            attrs = dict.fromkeys(attrs, False)
                        elif p in ATTR_ON:
                            attrs[ATTR_ON[p]] = True
                        elif p in ATTR_OFF:
                            attrs[ATTR_OFF[p]] = False
                        elif 30 <= p <= 37 or 90 <= p <= 97:
                            fg = BASIC[p % 10 + (8 if p >= 90 else 0)]
                        elif 40 <= p <= 47 or 100 <= p <= 107:
                            bg = BASIC[p % 10 + (8 if p >= 100 else 0)]
                        elif p == 39:
                            fg = None
                        elif p == 49:
                            bg = None
                        elif p in (38, 48) and k + 1 < len(ps):
                            col, k = extended(ps, k)
                            if p == 38:
                                fg = col
                            else:
                                bg = col
                        k += 1
                i = j + 1
                continue
            w = width(c)
            if w == 0:
                i += 1
                continue
            if x + w <= cols:
                f, b = (bg or BG, fg or FG) if attrs["rev"] else (fg, bg)
                cell = (f, b, attrs["bold"], attrs["italic"], attrs["under"])
                grid[y][x] = (c,) + cell
                if w == 2:
                    grid[y][x + 1] = ("",) + cell
            x += w
            i += 1
    return grid


def main():
    src, out = sys.argv[1], sys.argv[2]
    text = open(src, encoding="utf-8", errors="replace").read().rstrip("\n")
    lines = text.split("\n")
    cols = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else len(lines)
    font = ImageFont.truetype(FONT, SIZE)
    bold_font = ImageFont.truetype(FONT_BOLD, SIZE)
    left, top, right, bottom = font.getbbox("M")
    cw = round(font.getlength("M"))
    ch = round(SIZE * 1.3)
    pad = 10
    img = Image.new("RGB", (cols * cw + 2 * pad, rows * ch + 2 * pad), BG)
    draw = ImageDraw.Draw(img)
    grid = parse(text, cols, rows)
    for y, row in enumerate(grid):
        for x, (c, fg, bg, bold, italic, under) in enumerate(row):
            px, py = pad + x * cw, pad + y * ch
            if bg:
                draw.rectangle([px, py, px + cw - 1, py + ch - 1], fill=bg)
        for x, (c, fg, bg, bold, italic, under) in enumerate(row):
            if not c or c == " ":
                continue
            px, py = pad + x * cw, pad + y * ch
            f = bold_font if bold else font
            # Box-drawing lines run the full cell height so borders join up.
            if "\u2500" <= c <= "\u257f" and c in "│┃║":
                mid = px + cw // 2
                draw.line([mid, py, mid, py + ch], fill=fg or FG, width=1 if c == "│" else 2)
                continue
            draw.text((px, py + (ch - (bottom - top)) // 2 - top), c, font=f, fill=fg or FG)
            if under:
                draw.line([px, py + ch - 2, px + cw, py + ch - 2], fill=fg or FG)
    img.save(out, optimize=True)


if __name__ == "__main__":
    main()
