/*
 * Chooses a colour profile from the environment, maps RGB colours onto the 256- and 16-colour
 * palettes, and turns a Buffer into terminal bytes. Renderer::Impl remembers the frame it last
 * wrote. Each render compares rows with that frame and writes only the cells that differ. It
 * tracks the cursor and current style so that moves and SGR codes go out only when needed. A size
 * change or Invalidate clears the screen and compares against a blank frame instead; every
 * non-empty result is wrapped in synchronized-update mode 2026.
 */
#include "tui/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/text.h"
#include "tui/cell.h"

namespace tui {

namespace {

bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Writes the decimal digits without allocating; a negative value writes nothing, and 12 bytes hold
// any int's digits.
void appendInt(std::string& out, int v) {
  char buf[12];
  int n = 0;
  if (v == 0) buf[n++] = '0';
  while (v > 0) {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  while (n > 0) out += buf[--n];
}

// Text that is safe to send: C0/C1 controls, DEL and invalid UTF-8 never
// reach the terminal, whatever a cell holds.
bool safeText(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = core::DecodeRune(t.substr(i), &cp);
    // A one-byte U+FFFD from the decoder is treated as an invalid sequence, not as a real
    // replacement character.
    if (cp == 0xFFFD && n == 1) return false;
    // Code points U+0080 to U+009F are the C1 controls, refused even when validly encoded.
    if (cp >= 0x80 && cp < 0xA0) return false;
    i += n;
  }
  return true;
}

}  // namespace

ColorProfile DetectColorProfile(const char* colorterm, const char* term, const char* noColor) {
  // A non-empty NO_COLOR wins over COLORTERM and TERM alike; an empty one is ignored.
  if (noColor && *noColor) return ColorProfile::NoColor;
  std::string ct = core::AsciiLower(colorterm ? colorterm : "");
  if (ct == "truecolor" || ct == "24bit") return ColorProfile::TrueColor;
  std::string t = core::AsciiLower(term ? term : "");
  if (contains(t, "direct") || contains(t, "truecolor") || t == "xterm-kitty" || t == "xterm-ghostty" ||
      t == "alacritty" || t == "wezterm" || contains(t, "foot") || t == "contour")
    return ColorProfile::TrueColor;
  if (contains(t, "256color")) return ColorProfile::Ansi256;
  return ColorProfile::Ansi16;
}

ColorProfile DetectColorProfile() {
  return DetectColorProfile(getenv("COLORTERM"), getenv("TERM"), getenv("NO_COLOR"));
}

int NearestAnsi256(uint8_t r, uint8_t g, uint8_t b) {
  static const int levels[6] = {0, 95, 135, 175, 215, 255};
  // Maps a channel to the nearest of the six cube levels, e.g. 100 gives 1 (95) and 200 gives
  // (200-35)/40 = 4 (215).
  auto idx = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int ri = idx(r), gi = idx(g), bi = idx(b);
  auto dist = [&](int R, int G, int B) {
    return (R - r) * (R - r) + (G - g) * (G - g) + (B - b) * (B - b);
  };
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int cubeDist = dist(levels[ri], levels[gi], levels[bi]);
  int avg = (r + g + b) / 3;
  // Gray ramp 232 to 255 at levels 8+10k: for (128,128,128) the ramp gives k=12, level 128,
  // distance 0, while the cube gives 135, distance 147, so 244 wins.
  int gi2 = avg > 238 ? 23 : avg < 8 ? 0 : (avg - 8) / 10;
  int gray = 8 + 10 * gi2;
  int grayDist = dist(gray, gray, gray);
  return grayDist < cubeDist ? 232 + gi2 : cube;
}

int NearestAnsi16(uint8_t r, uint8_t g, uint8_t b) {
  static const uint8_t pal[16][3] = {{0, 0, 0},       {205, 0, 0},     {0, 205, 0},   {205, 205, 0},
                                     {0, 0, 238},     {205, 0, 205},   {0, 205, 205}, {229, 229, 229},
                                     {127, 127, 127}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0},
                                     {92, 92, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
  // Nearest by squared RGB distance; on a tie the lower index stays because the comparison is
  // strict.
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    int dr = pal[i][0] - r, dg = pal[i][1] - g, db = pal[i][2] - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

Color MapColor(Color c, ColorProfile p) {
  // The terminal's default colour passes through unchanged in every profile.
  if (c.isDefault) return c;
  switch (p) {
    case ColorProfile::TrueColor:
      return c;
    case ColorProfile::Ansi256:
      return Color::Indexed(NearestAnsi256(c.r, c.g, c.b));
    case ColorProfile::Ansi16:
      return Color::Indexed(NearestAnsi16(c.r, c.g, c.b));
    case ColorProfile::NoColor:
      return Color::Default();
  }
  return c;
}

struct Renderer::Impl {
  explicit Impl(ColorProfile p) : profile(p) {}
  ColorProfile profile;
  // The frame the terminal is believed to show; while valid is false the next render clears the
  // screen instead of trusting it.
  Buffer last;
  bool valid = false;
  // What the terminal is in while a frame is written.
  int cx = 0, cy = 0;
  bool cursorKnown = false;
  Style cur;
  std::string out;

  void color(const Color& c, bool bg, std::string& p) {
    if (!p.empty()) p += ';';
    if (c.isDefault) {
      p += bg ? "49" : "39";
      return;
    }
    switch (profile) {
      case ColorProfile::TrueColor:
        p += bg ? "48;2;" : "38;2;";
        appendInt(p, c.r);
        p += ';';
        appendInt(p, c.g);
        p += ';';
        appendInt(p, c.b);
        return;
      case ColorProfile::Ansi256:
        p += bg ? "48;5;" : "38;5;";
        appendInt(p, NearestAnsi256(c.r, c.g, c.b));
        return;
      case ColorProfile::Ansi16: {
        int n = NearestAnsi16(c.r, c.g, c.b);
        // Indexes 0 to 7 become 30 to 37 or 40 to 47, and 8 to 15 become 90 to 97 or 100 to 107,
        // e.g. foreground 9 gives 90-8+9 = 91.
        appendInt(p, (n < 8 ? (bg ? 40 : 30) : (bg ? 100 - 8 : 90 - 8)) + n);
        return;
      }
      case ColorProfile::NoColor:
        return;  // never reached: sgr drops colours first
    }
  }

  void sgr(const Style& want) {
    Style to = want;
    if (profile == ColorProfile::NoColor) to.fg = to.bg = Color::Default();
    if (to == cur) return;
    std::string p;
    // An all-default target is a single full reset instead of a list of undo codes.
    if (to == Style{}) {
      p = "0";
    } else {
      Style eff = cur;
      // SGR 22 clears bold and faint together, so dropping either one needs 22 followed by
      // re-enabling the one kept. For example, going from bold plus faint to bold alone sends
      // "22;1".
      if ((cur.bold && !to.bold) || (cur.faint && !to.faint)) {
        p += "22";
        eff.bold = eff.faint = false;
      }
      auto flag = [&](bool on, bool was, const char* onCode, const char* offCode) {
        if (on == was) return;
        if (!p.empty()) p += ';';
        p += on ? onCode : offCode;
      };
      flag(to.bold, eff.bold, "1", "22");
      flag(to.faint, eff.faint, "2", "22");
      flag(to.italic, eff.italic, "3", "23");
      flag(to.underline, eff.underline, "4", "24");
      flag(to.reverse, eff.reverse, "7", "27");
      // Colours are compared with cur, not eff, because code 22 leaves colours untouched.
      if (!(to.fg == cur.fg)) color(to.fg, false, p);
      if (!(to.bg == cur.bg)) color(to.bg, true, p);
    }
    out += "\x1b[";
    out += p;
    out += 'm';
    cur = to;
  }

  void moveTo(int x, int y) {
    if (cursorKnown && cy == y && cx == x) return;
    // On the same row a forward move uses CUF, leaving out a count of 1. Otherwise CUP is used
    // with 1-based coordinates and default parameters omitted: (0,0) gives ESC[H, (0,2) gives
    // ESC[3H and (4,2) gives ESC[3;5H.
    if (cursorKnown && cy == y && x > cx) {
      out += "\x1b[";
      if (x - cx > 1) appendInt(out, x - cx);
      out += 'C';
    } else {
      out += "\x1b[";
      if (y != 0 || x != 0) {
        appendInt(out, y + 1);
        if (x != 0) {
          out += ';';
          appendInt(out, x + 1);
        }
      }
      out += 'H';
    }
    cx = x;
    cy = y;
    cursorKnown = true;
  }

  void put(const Cell& c, int w) {
    sgr(c.style);
    std::string_view t = c.text;
    // A single printable ASCII byte is the common case and skips UTF-8 checking.
    if (t.size() == 1 && static_cast<unsigned char>(t[0]) >= 0x20 && static_cast<unsigned char>(t[0]) < 0x7f) {
      out += t[0];
    } else if (t.empty()) {
      out += ' ';
    } else if (safeText(t)) {
      out += t;
    } else {
      // Unsendable text becomes U+FFFD; a wide cell also gets a space so the cursor still advances
      // two columns.
      out += "\xef\xbf\xbd";
      if (c.width == 2) out += ' ';
    }
    cx += c.width == 2 ? 2 : 1;
    if (cx >= w) cursorKnown = false;  // pending wrap: the position is unclear
  }

  std::string render(const Buffer& frame) {
    const int w = frame.Width(), h = frame.Height();
    out.clear();
    // Begin the synchronized update; `empty` records this length so that an unchanged frame can be
    // detected and dropped.
    out += "\x1b[?2026h";
    const size_t empty = out.size();
    if (!valid || last.Width() != w || last.Height() != h) {
      // Redraw on a cleared screen: only what differs from blank is written.
      out += "\x1b[0m\x1b[H\x1b[2J";
      cur = Style{};
      cx = cy = 0;
      cursorKnown = true;
      last = Buffer(w, h);
      valid = true;
    } else {
      cursorKnown = false;  // anything may have moved it since (an outside writer)
    }
    bool any = false;
    for (int y = 0; y < h; ++y) {
      const Cell* nr = frame.Row(y);
      Cell* orow = &last.At(0, y);
      // Equal bytes mean equal cells; unequal bytes (padding, stale text
      // bytes) fall back to comparing cell by cell.
      if (w > 0 && std::memcmp(static_cast<const void*>(nr), static_cast<const void*>(orow), sizeof(Cell) * w) == 0)
        continue;
      bool rowChanged = false;
      for (int x = 0; x < w;) {
        const Cell& c = nr[x];
        // Cells of width 0 are never written on their own, and unchanged cells are skipped.
        if (c.width == 0 || c == orow[x]) {
          ++x;
          continue;
        }
        // A short run of unchanged cells in the current style costs less to
        // write again than to skip with a cursor move.
        if (cursorKnown && cy == y && x > cx && x - cx <= 3) {
          bool cheap = true;
          for (int g = cx; g < x; ++g) {
            if (nr[g].width != 1 || !(nr[g].style == cur)) {
              cheap = false;
              break;
            }
          }
          if (cheap)
            for (int g = cx; g < x; ++g) put(nr[g], w);
        }
        rowChanged = true;
        moveTo(x, y);
        // Written as a blank of the same style so the row is still filled to its edge.
        if (c.width == 2 && x + 1 >= w) {
          // A wide character cannot sit in the last column.
          Cell blank = c;
          blank.width = 1;
          blank.text = " ";
          put(blank, w);
          ++x;
          continue;
        }
        put(c, w);
        x += c.width == 2 ? 2 : 1;
      }
      // Only rows that differ are copied into the remembered frame.
      std::copy(nr, nr + w, orow);
      any = any || rowChanged;
    }
    // Nothing changed and no clear was sent: the begin marker is discarded and no bytes go out.
    if (!any && out.size() == empty) return {};
    // The style is left at default so bytes written between frames start from a known state.
    if (!(cur == Style{})) {
      out += "\x1b[0m";
      cur = Style{};
    }
    out += "\x1b[?2026l";
    return out;
  }
};

// Renderer owns the Impl through a raw pointer and deletes it in its destructor.
Renderer::Renderer(ColorProfile p) : profile_(p), impl_(new Impl(p)) {}
Renderer::~Renderer() { delete impl_; }

std::string Renderer::Render(const Buffer& frame) { return impl_->render(frame); }

// Only marks the remembered frame stale; the clear and full redraw happen on the next Render.
void Renderer::Invalidate() { impl_->valid = false; }

}  // namespace tui
