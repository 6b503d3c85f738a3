/*
 * Turns SGR-styled and plain text into blocks of cells, then frames, pads, aligns, joins and
 * overlays those blocks. WalkAnsi is the one scanner for escape text: it cuts a line into
 * printable runs and passes each SGR sequence's parameters to ApplySgr, which updates a Style in
 * place. AnsiWidth, StripAnsi, SgrState and DrawAnsi differ only in what they do with each run.
 * BoxStyle::Render(text) wraps or splits the text into a content block and hands it to
 * Render(block), which adds padding and border and crops to the set sizes. Joins and Place size
 * the result first, then blit each block at the Offset its Align gives.
 */
#include "tui/layout.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace tui {
namespace {

// Start gives 0, Center half the slack rounded down, End all of it; a negative slack (inner
// larger) clamps to 0, so oversized content starts at the edge and is clipped. Example: outer 10,
// inner 3 gives Center 3 and End 7.
int Offset(Align a, int outer, int inner) {
  switch (a) {
    case Align::Start: return 0;
    case Align::Center: return std::max((outer - inner) / 2, 0);
    case Align::End: return std::max(outer - inner, 0);
  }
  return 0;
}

// Empty text, a non-number, overflow or trailing characters all give the fallback: "12x" and "+5"
// are both rejected by from_chars.
int ParseInt(std::string_view s, int fallback) {
  if (s.empty()) return fallback;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return fallback;
  return v;
}

// Always yields at least one piece: "" gives {""}, and "a;;b" gives "a", "", "b", so empty fields
// keep their positions.
std::vector<std::string_view> SplitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// Clamps before narrowing so 300 becomes 255 and -1 becomes 0 instead of wrapping.
uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// An extended colour (38/48/58): `args` are the numbers after the selector.
// Returns how many of them were used.
size_t ExtendedColor(const std::vector<int>& args, size_t at, Color* out) {
  // No selector at all: nothing is used, and the caller's index stays put.
  if (at >= args.size()) return 0;
  if (args[at] == 5) {
    // "38;5" with no index: the rest is swallowed so it is not read as further codes.
    if (at + 1 >= args.size()) return args.size() - at;
    *out = Color::Indexed(args[at + 1]);
    return 2;
  }
  if (args[at] == 2) {
    // A short RGB list such as "38;2;1;2" swallows what is left and leaves *out untouched.
    if (at + 3 >= args.size()) return args.size() - at;
    *out = Color::Rgb(Clamp8(args[at + 1]), Clamp8(args[at + 2]), Clamp8(args[at + 3]));
    return 4;
  }
  // Unknown selector: only it is used, and *out is left as it was.
  return 1;
}

}  // namespace

// Works in two passes: colon groups are applied as they are met, while plain numbers are collected
// and applied in order afterwards.
void ApplySgr(std::string_view params, const Style& base, Style& st) {
  std::vector<int> nums;
  for (std::string_view group : SplitOn(params, ';')) {
    if (group.find(':') != std::string_view::npos) {
      // Colon form of an extended colour: 38:2:[cs]:r:g:b or 38:5:n.
      auto sub = SplitOn(group, ':');
      int code = ParseInt(sub[0], -1);
      if ((code == 38 || code == 48 || code == 58) && sub.size() >= 3) {
        int kind = ParseInt(sub[1], -1);
        Color c;
        if (kind == 5) c = Color::Indexed(ParseInt(sub[2], -1));
        if (kind == 2 && sub.size() >= 5) {
          // Six or more pieces means a colour-space slot sits between kind and red: 38:2::10:20:30
          // has six pieces and red at sub[3], while 38:2:10:20:30 has five and red at sub[2].
          size_t k = sub.size() >= 6 ? 3 : 2;
          c = Color::Rgb(Clamp8(ParseInt(sub[k], 0)), Clamp8(ParseInt(sub[k + 1], 0)),
                         Clamp8(ParseInt(sub[k + 2], 0)));
        }
        // A colour that stayed default (unknown kind, too few RGB parts) leaves fg/bg unchanged;
        // 58 is parsed but sets nothing.
        if (code == 38) st.fg = c.isDefault ? st.fg : c;
        if (code == 48) st.bg = c.isDefault ? st.bg : c;
      } else if (code == 4) {
        // "4:0" turns underline off; "4" or "4:" falls back to 1 and turns it on.
        st.underline = ParseInt(sub.size() > 1 ? sub[1] : "", 1) != 0;
      }
      continue;
    }
    // An empty group counts as 0, so "ESC [ m" and the first group of ";1" reset; unparseable text
    // becomes -1, which no case matches.
    nums.push_back(ParseInt(group, group.empty() ? 0 : -1));
  }
  for (size_t i = 0; i < nums.size(); ++i) {
    int n = nums[i];
    switch (n) {
      // Reset returns to the caller's base, not to a blank style.
      case 0: st = base; break;
      case 1: st.bold = true; break;
      case 2: st.faint = true; break;
      case 3: st.italic = true; break;
      case 4: st.underline = true; break;
      case 7: st.reverse = true; break;
      // One code ends both bold and faint, so both go back to base.
      case 22: st.bold = base.bold; st.faint = base.faint; break;
      case 23: st.italic = base.italic; break;
      case 24: st.underline = base.underline; break;
      case 27: st.reverse = base.reverse; break;
      case 39: st.fg = base.fg; break;
      case 49: st.bg = base.bg; break;
      case 38:
      case 48:
      case 58: {
        Color c;
        // The arguments start after the selector; adding `used` to i makes the loop skip them.
        // Example "38;5;208": used is 2, so i becomes 2, then 3, and the loop ends.
        size_t used = ExtendedColor(nums, i + 1, &c);
        if (!c.isDefault && n == 38) st.fg = c;
        if (!c.isDefault && n == 48) st.bg = c;
        i += used;
        break;
      }
      default:
        // 30–37 map to palette 0–7 and 90–97 to 8–15: 91 gives 9.
        if (n >= 30 && n <= 37) st.fg = Color::Indexed(n - 30);
        else if (n >= 90 && n <= 97) st.fg = Color::Indexed(n - 90 + 8);
        else if (n >= 40 && n <= 47) st.bg = Color::Indexed(n - 40);
        else if (n >= 100 && n <= 107) st.bg = Color::Indexed(n - 100 + 8);
        break;  // blink, strike-through, fonts and unknown codes are ignored
    }
  }
}

namespace {

// Walks one line of SGR text: calls emit(text, style) for each run of
// printable text and applies SGR sequences to st; other escapes are skipped.
template <class Emit>
void WalkAnsi(std::string_view line, const Style& base, Style& st, Emit&& emit) {
  // `start` marks the beginning of the pending text run and `i` the scan position.
  size_t i = 0, start = 0;
  while (i < line.size()) {
    size_t esc = line.find('\x1b', i);
    if (esc == std::string_view::npos) break;
    if (esc > start) emit(line.substr(start, esc - start), st);
    size_t j = esc + 1;
    // A lone ESC at the end of the line is dropped, not emitted.
    if (j >= line.size()) {
      i = j;
    } else if (line[j] == '[') {
      // CSI: parameters, intermediates, one final byte.
      size_t p0 = ++j;
      while (j < line.size() && line[j] >= 0x30 && line[j] <= 0x3F) ++j;
      size_t p1 = j;
      while (j < line.size() && line[j] >= 0x20 && line[j] <= 0x2F) ++j;
      // Parameter bytes are 0x30–0x3F, intermediates 0x20–0x2F, and the final byte is 0x40–0x7E;
      // with no final byte, the truncated sequence is dropped up to the end of the line.
      if (j < line.size() && line[j] >= 0x40 && line[j] <= 0x7E) {
        // Only 'm' with no intermediates is SGR; cursor moves and other CSI are dropped.
        if (line[j] == 'm' && p1 == j) ApplySgr(line.substr(p0, p1 - p0), base, st);
        ++j;
      }
      i = j;
    } else if (line[j] == ']' || line[j] == 'P' || line[j] == '_' || line[j] == '^' || line[j] == 'X') {
      // String sequences run to BEL or ST.
      ++j;
      // An unterminated string swallows the rest of the line.
      while (j < line.size() && line[j] != '\x07' && !(line[j] == '\x1b' && j + 1 < line.size() && line[j + 1] == '\\'))
        ++j;
      // BEL ends in one byte, ST (ESC \) in two.
      if (j < line.size()) j += line[j] == '\x07' ? 1 : 2;
      i = j;
    } else {
      // ESC plus one byte, such as ESC 7.
      i = j + 1;  // a two-byte escape
    }
    start = i;
  }
  if (start < line.size()) emit(line.substr(start), st);
}

}  // namespace

int AnsiWidth(std::string_view line) {
  Style st;
  int w = 0;
  // One Style serves as both base and state, since width ignores style.
  WalkAnsi(line, st, st, [&](std::string_view t, const Style&) { w += StringWidth(t); });
  return w;
}

std::string StripAnsi(std::string_view text) {
  std::string out;
  Style st;
  bool first = true;
  // Each line is walked on its own, so an escape never spans a line break; lines are rejoined with
  // '\n'.
  for (std::string_view line : SplitLines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    WalkAnsi(line, st, st, [&](std::string_view t, const Style&) { out.append(t); });
  }
  return out;
}

void SgrState(std::string_view line, const Style& base, Style& state) {
  WalkAnsi(line, base, state, [](std::string_view, const Style&) {});
}

int DrawAnsi(Buffer& out, int x, int y, std::string_view line, const Style& base, Style& state, int maxWidth) {
  // A negative maxWidth means up to the buffer's right edge from x.
  int limit = maxWidth < 0 ? out.Width() - x : maxWidth;
  int used = 0;
  WalkAnsi(line, base, state, [&](std::string_view t, const Style& st) {
    // Runs past the limit are still walked, so `state` also picks up the SGR changes of the
    // clipped part.
    if (used < limit) used += out.PutText(x + used, y, t, st, limit - used);
  });
  return used;
}

std::string StyleSgr(const Style& st) {
  // Starting with 0 means nothing from earlier text leaks in; default colours are omitted so they
  // fall back. Example: bold with fg Rgb(255,0,0) gives ESC [0;1;38;2;255;0;0m.
  std::string out = "\x1b[0";
  if (st.bold) out += ";1";
  if (st.faint) out += ";2";
  if (st.italic) out += ";3";
  if (st.underline) out += ";4";
  if (st.reverse) out += ";7";
  auto color = [&](const Color& c, const char* sel) {
    if (c.isDefault) return;
    out += sel;
    out += ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
  };
  color(st.fg, ";38");
  color(st.bg, ";48");
  out += "m";
  return out;
}

std::string Styled(std::string_view text, const Style& st) {
  std::string out = StyleSgr(st);
  out += text;
  out += "\x1b[0m";
  return out;
}

namespace {

// A block as wide as the widest of text's lines (tabs expanded), each line
// measured by width and drawn by draw(block, row, line).
template <class Width, class Draw>
Block linesBlock(std::string_view text, const Style& fill, Width width, Draw draw) {
  // Tabs are expanded before measuring so the widths match what is drawn.
  std::string expanded = ExpandTabs(text);
  std::vector<std::string_view> lines = SplitLines(expanded);
  int maxW = 0;
  for (std::string_view l : lines) maxW = std::max(maxW, width(l));
  Block out(maxW, static_cast<int>(lines.size()), fill);
  for (size_t i = 0; i < lines.size(); ++i) draw(out, static_cast<int>(i), lines[i]);
  return out;
}

}  // namespace

Block AnsiText(std::string_view sgrText, const Style& base) {
  // The style carries over from line to line, as on a terminal.
  Style st = base;
  // st is captured by reference, so each line starts from the style the previous line left.
  return linesBlock(
      sgrText, base, [](std::string_view l) { return AnsiWidth(l); },
      [&](Block& out, int y, std::string_view l) { DrawAnsi(out, 0, y, l, base, st); });
}

Block Text(std::string_view text, const Style& st) {
  return linesBlock(
      text, st, [](std::string_view l) { return StringWidth(l); },
      [&](Block& out, int y, std::string_view l) { out.PutText(0, y, l, st); });
}

BorderChars BorderCharsOf(BorderSet set) {
  switch (set) {
    case BorderSet::None: return {" ", " ", " ", " ", " ", " ", " ", " "};
    case BorderSet::Normal: return {"─", "─", "│", "│", "┌", "┐", "└", "┘"};
    case BorderSet::Rounded: return {"─", "─", "│", "│", "╭", "╮", "╰", "╯"};
    case BorderSet::Thick: return {"━", "━", "┃", "┃", "┏", "┓", "┗", "┛"};
    case BorderSet::Double: return {"═", "═", "║", "║", "╔", "╗", "╚", "╝"};
  }
  return {" ", " ", " ", " ", " ", " ", " ", " "};
}

Block BoxStyle::Render(const Block& content) const {
  bool has = border != BorderSet::None;
  // A side counts only when a border set is chosen; each flag is 0 or 1.
  int bl = has && borderLeft, br = has && borderRight, bt = has && borderTop, bb = has && borderBottom;
  int hx = bl + br + std::max(padLeft, 0) + std::max(padRight, 0);
  int vy = bt + bb + std::max(padTop, 0) + std::max(padBottom, 0);
  // Example: width 20, both side borders, padLeft and padRight 2 gives hx 6 and iw 14.
  int iw = width >= 0 ? std::max(width - hx, 0) : content.Width();
  if (width < 0 && maxWidth >= 0) iw = std::min(iw, std::max(maxWidth - hx, 0));
  int ih = height >= 0 ? std::max(height - vy, 0) : content.Height();
  if (height < 0 && maxHeight >= 0) ih = std::min(ih, std::max(maxHeight - vy, 0));
  // W can exceed width when the overhead alone is larger (width 3, hx 6: iw 0, W 6); the crop at
  // the end fixes that.
  int W = iw + hx, H = ih + vy;

  Block out(W, H, style);
  int cx = bl + std::max(padLeft, 0), cy = bt + std::max(padTop, 0);
  int cw = std::min(content.Width(), iw), ch = std::min(content.Height(), ih);
  out.BlitRect(content, 0, 0, cw, ch, cx + Offset(alignH, iw, cw), cy + Offset(alignV, ih, ch), &style);

  if (has) {
    BorderChars bc = BorderCharsOf(border);
    Style bs = borderStyle;
    // The border background falls back to the box's own.
    if (bs.bg.isDefault) bs.bg = style.bg;
    // One cell is reused; only its text changes per put.
    Cell c{CellText(), 1, bs};
    auto put = [&](int x, int y, std::string_view t) {
      c.text = t;
      out.Set(x, y, c);
    };
    if (bt) {
      // The edge character fills the whole row first, then corners overwrite its ends.
      for (int x = 0; x < W; ++x) put(x, 0, bc.top);
      if (bl) put(0, 0, bc.topLeft);
      if (br) put(W - 1, 0, bc.topRight);
    }
    if (bb) {
      for (int x = 0; x < W; ++x) put(x, H - 1, bc.bottom);
      if (bl) put(0, H - 1, bc.bottomLeft);
      if (br) put(W - 1, H - 1, bc.bottomRight);
    }
    // Sides run only between the top and bottom rows, so corners stay.
    for (int y = bt; y < H - bb; ++y) {
      if (bl) put(0, y, bc.left);
      if (br) put(W - 1, y, bc.right);
    }
  }

  int fw = W, fh = H;
  if (width >= 0) fw = std::min(fw, width);
  if (maxWidth >= 0) fw = std::min(fw, maxWidth);
  if (height >= 0) fh = std::min(fh, height);
  if (maxHeight >= 0) fh = std::min(fh, maxHeight);
  if (fw != W || fh != H) return out.Crop(0, 0, fw, fh);
  return out;
}

Block BoxStyle::Render(std::string_view text) const {
  bool has = border != BorderSet::None;
  int hx = (has && borderLeft) + (has && borderRight) + std::max(padLeft, 0) + std::max(padRight, 0);
  int wrapW = -1;
  // Wrap width comes from width, else from maxWidth; a result of 0 skips wrapping, but bw is then
  // 0 and the content has no columns.
  if (width >= 0) wrapW = std::max(width - hx, 0);
  else if (maxWidth >= 0) wrapW = std::max(maxWidth - hx, 0);
  std::string expanded = ExpandTabs(text);
  std::vector<std::string> lines;
  if (wrapW > 0) {
    lines = WordWrapWidth(expanded, wrapW);
  } else {
    for (std::string_view l : SplitLines(expanded)) lines.emplace_back(l);
  }
  std::vector<int> widths;
  int maxW = 0;
  for (const std::string& l : lines) {
    widths.push_back(StringWidth(l));
    maxW = std::max(maxW, widths.back());
  }
  // A fixed width uses the full inner width so alignment has room. Example: maxWidth 30, hx 4
  // gives wrapW 26; lines of 10 and 18 give bw 18, and Center puts the 10-wide line at 4.
  int bw = width >= 0 ? wrapW : (wrapW >= 0 ? std::min(maxW, wrapW) : maxW);
  Block content(bw, static_cast<int>(lines.size()), style);
  for (size_t i = 0; i < lines.size(); ++i)
    content.PutText(Offset(alignH, bw, widths[i]), static_cast<int>(i), lines[i], style);
  BoxStyle inner = *this;
  // Lines are already aligned within bw; Start keeps Render(block) from shifting the block again,
  // while alignV still applies.
  inner.alignH = Align::Start;
  return inner.Render(content);
}

namespace {

// Width is the sum and height the maximum; an empty range gives a 0x0 block.
template <class It>
Block JoinH(Align vertical, It first, It last) {
  int W = 0, H = 0;
  for (It it = first; it != last; ++it) {
    W += (*it)->Width();
    H = std::max(H, (*it)->Height());
  }
  Block out(W, H);
  int x = 0;
  for (It it = first; it != last; ++it) {
    out.Blit(**it, x, Offset(vertical, H, (*it)->Height()));
    x += (*it)->Width();
  }
  return out;
}

template <class It>
Block JoinV(Align horizontal, It first, It last) {
  int W = 0, H = 0;
  for (It it = first; it != last; ++it) {
    W = std::max(W, (*it)->Width());
    H += (*it)->Height();
  }
  Block out(W, H);
  int y = 0;
  for (It it = first; it != last; ++it) {
    out.Blit(**it, Offset(horizontal, W, (*it)->Width()), y);
    y += (*it)->Height();
  }
  return out;
}

std::vector<BlockRef> Refs(const std::vector<Block>& blocks) {
  // The refs point into `blocks` and stay valid only while that vector lives, so no block is
  // copied.
  return std::vector<BlockRef>(blocks.begin(), blocks.end());
}

}  // namespace

Block JoinHorizontal(Align vertical, const std::vector<Block>& blocks) {
  auto refs = Refs(blocks);
  return JoinH(vertical, refs.begin(), refs.end());
}
Block JoinHorizontal(Align vertical, std::initializer_list<BlockRef> blocks) {
  return JoinH(vertical, blocks.begin(), blocks.end());
}
Block JoinVertical(Align horizontal, const std::vector<Block>& blocks) {
  auto refs = Refs(blocks);
  return JoinV(horizontal, refs.begin(), refs.end());
}
Block JoinVertical(Align horizontal, std::initializer_list<BlockRef> blocks) {
  return JoinV(horizontal, blocks.begin(), blocks.end());
}

Block Place(int w, int h, Align h_, Align v_, const Block& b, const Style& fill) {
  Block out(w, h, fill);
  // A block larger than w x h gets offset 0 and is cut by Blit.
  out.Blit(b, Offset(h_, w, b.Width()), Offset(v_, h, b.Height()));
  return out;
}

void Overlay(Block& base, const Block& top, int x, int y) { base.Blit(top, x, y); }

Block OverlayCenter(Block base, const Block& top) {
  // base is taken by value, so the caller's block is unchanged and the copy is returned.
  base.Blit(top, std::max((base.Width() - top.Width()) / 2, 0), std::max((base.Height() - top.Height()) / 2, 0));
  return base;
}

}  // namespace tui
