/*
 * Checks that Renderer output, fed into a libvterm-backed VScreen, reproduces a Buffer cell for
 * cell. This holds both for full frames and for the incremental diffs a reused Renderer writes.
 * The Renderer remembers the last frame it drew, so successive Render calls must see the buffers
 * in order; a size change or Invalidate forces a full repaint. Further tests pin the colour
 * mapping for each ColorProfile, profile detection from environment values, and that control bytes
 * stored in cells are never emitted.
 */
#include "tui/renderer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "core/text.h"
#include "tui/cell.h"
#include "vterm_screen.h"

namespace tui {
namespace {

using testing::VScreen;

Style fgbg(Color fg, Color bg) {
  Style s;
  s.fg = fg;
  s.bg = bg;
  return s;
}

// Mixes wide characters, non-ASCII text and bold, italic, underline, reverse and default styles,
// with text at the right edge and in the last cell so edge handling is exercised.
Buffer sampleFrame(int w, int h) {
  Buffer b(w, h, fgbg(Color::Rgb(220, 220, 220), Color::Rgb(10, 20, 30)));
  Style bold = fgbg(Color::Rgb(255, 200, 0), Color::Rgb(10, 20, 30));
  bold.bold = true;
  Style fancy = fgbg(Color::Rgb(1, 2, 3), Color::Rgb(250, 251, 252));
  fancy.italic = fancy.underline = true;
  Style rev;
  rev.reverse = true;
  b.PutText(0, 0, "Files 中文 ok", bold);
  b.PutText(2, 1, "plain text on a dark ground", b.At(0, 1).style);
  b.PutText(0, 2, "italic+underline", fancy);
  // Starting at w - 3, the two-cell character plus the x fill the row exactly to its last column.
  b.PutText(w - 3, 3, "中x", rev);   // a wide character near the right edge
  b.PutText(0, h - 1, "Ünïcödé ё ñ", Style{});
  // Writing the very last cell is where a terminal may wrap or scroll; Diff would catch any
  // shifted row.
  b.PutText(w - 1, h - 1, "Z", bold);  // the bottom-right cell
  return b;
}

TEST(Renderer, FullFrameShowsTheBuffer) {
  Buffer f = sampleFrame(40, 8);
  Renderer r(ColorProfile::TrueColor);
  std::string out = r.Render(f);
  EXPECT_TRUE(out.starts_with("\x1b[?2026h"));
  EXPECT_TRUE(out.ends_with("\x1b[?2026l"));
  VScreen vs(40, 8);
  vs.Feed(out);
  EXPECT_EQ(vs.Diff(f), "");
  // Nothing changed: nothing is written.
  EXPECT_EQ(r.Render(f), "");
}

TEST(Renderer, DiffsKeepTheScreenExact) {
  // Random edits, wide characters over narrow ones and back, colour changes:
  // after every frame the emulator shows exactly the buffer.
  const int w = 30, h = 6;
  // A fixed seed makes all 300 steps identical on every run, so a reported failing step can be
  // replayed.
  std::mt19937 rng(7);
  const char* words[] = {"a", "bc", "中", "文字", "é", "x y", "ё", "  ", "日本語"};
  const Color colors[] = {Color(), Color::Rgb(255, 0, 0), Color::Rgb(0, 128, 255), Color::Rgb(30, 30, 30)};
  Buffer f = sampleFrame(w, h);
  Renderer r(ColorProfile::TrueColor);
  VScreen vs(w, h);
  vs.Feed(r.Render(f));
  for (int step = 0; step < 300; ++step) {
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      Style st = fgbg(colors[rng() % 4], colors[rng() % 4]);
      st.bold = rng() % 2;
      st.italic = rng() % 3 == 0;
      st.reverse = rng() % 5 == 0;
      st.underline = rng() % 7 == 0;
      // Random positions make wide words overwrite halves of earlier wide characters or get cut at
      // the right edge; Diff then fails if any right half is left without its left half.
      f.PutText(static_cast<int>(rng() % w), static_cast<int>(rng() % h), words[rng() % 9], st);
    }
    vs.Feed(r.Render(f));
    ASSERT_EQ(vs.Diff(f), "") << "after step " << step;
  }
}

TEST(Renderer, OneCellChangeWritesFewBytes) {
  Buffer f = sampleFrame(200, 60);
  Renderer r;
  std::string full = r.Render(f);
  Buffer g = f;
  g.PutText(100, 30, "#", g.At(100, 30).style);
  std::string diff = r.Render(g);
  // Brackets, one cursor move, one full true-colour SGR, the cell, a reset.
  EXPECT_LT(diff.size(), 80u) << diff;
  // The full frame covers 12000 cells, so the one-cell diff must be less than a tenth of its size.
  EXPECT_GT(full.size(), 10 * diff.size());
  VScreen vs(200, 60);
  vs.Feed(full);
  vs.Feed(diff);
  EXPECT_EQ(vs.Diff(g), "");
}

TEST(Renderer, ResizeAndInvalidateRedrawFully) {
  Renderer r;
  Buffer a = sampleFrame(30, 6);
  VScreen vs(30, 6);
  vs.Feed(r.Render(a));
  // A different size: the screen is cleared and drawn again.
  Buffer b = sampleFrame(24, 9);
  vs.Resize(24, 9);
  std::string out = r.Render(b);
  // The renderer notices the new size by itself, without Invalidate being called.
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  vs.Feed(out);
  EXPECT_EQ(vs.Diff(b), "");
  // After an outside program scribbled on the screen, Invalidate repaints it.
  vs.Feed("\x1b[H\x1b[2Jgarbage from elsewhere\x1b[41m");
  r.Invalidate();
  vs.Feed(r.Render(b));
  EXPECT_EQ(vs.Diff(b), "");
}

TEST(Renderer, ControlBytesInCellsNeverReachTheTerminal) {
  Buffer f(10, 2);
  // ESC, BEL, a lone 0x9b that is not valid UTF-8, the UTF-8 encoding of the C1 CSI code, DEL, CR,
  // and an ESC after a printable letter.
  const char* evil[] = {"\x1b", "\x07", "\x9b", "\xc2\x9b", "\x7f", "\r", "a\x1b"};
  for (int i = 0; i < 7; ++i) f.At(i, 0).text = evil[i];
  Renderer r;
  std::string out = r.Render(f);
  // Our own sequences are all CSI; no other ESC, no BEL/CR/DEL, no C1.
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      ASSERT_LT(i + 1, out.size());
      EXPECT_EQ(out[i + 1], '[') << "at " << i;
    }
    EXPECT_TRUE(c != 0x07 && c != 0x7f && c != '\r' && c != 0x9b) << "byte " << int(c) << " at " << i;
  }
  VScreen vs(10, 2);
  vs.Feed(out);
  // Every cell, including "a\x1b", shows the replacement character U+FFFD, so the whole cell text
  // is replaced rather than only the bad byte.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(vs.Text(i, 0), "\xef\xbf\xbd") << i;
}

TEST(Renderer, ColourDepths) {
  Buffer f(4, 1, fgbg(Color::Rgb(255, 0, 0), Color::Rgb(128, 128, 128)));
  Renderer r256(ColorProfile::Ansi256);
  std::string o256 = r256.Render(f);
  // In the xterm 256-colour palette, pure red is cube entry 16 + 36*5 = 196, and grey 128 is entry
  // 244 on the grey ramp.
  EXPECT_NE(o256.find("38;5;196"), std::string::npos);
  EXPECT_NE(o256.find("48;5;244"), std::string::npos);
  Renderer r16(ColorProfile::Ansi16);
  std::string o16 = r16.Render(f);
  EXPECT_NE(o16.find("\x1b[91;"), std::string::npos) << o16;
  EXPECT_EQ(o16.find("38;"), std::string::npos);

  EXPECT_EQ(NearestAnsi256(0, 0, 0), 16);
  EXPECT_EQ(NearestAnsi256(255, 255, 255), 231);
  // Follows the cube index 16 + 36r + 6g + b with levels 0, 1 and 2 for 0, 95 and 135: 16 + 6 + 2
  // = 24.
  EXPECT_EQ(NearestAnsi256(0, 95, 135), 24);
  EXPECT_EQ(NearestAnsi16(0, 0, 0), 0);
  EXPECT_EQ(NearestAnsi16(250, 10, 10), 9);

  struct Env {
    const char *colorterm, *term, *nocolor;
    ColorProfile want;
  };
  // In these rows, a non-empty NO_COLOR overrides the other two values. Truecolor or 24bit in
  // COLORTERM, or a TERM ending in -direct, give true colour; a -256color TERM gives 256 colours;
  // plain xterm or no TERM gives 16; an empty NO_COLOR is ignored.
  const Env envs[] = {
      {"truecolor", "xterm-256color", nullptr, ColorProfile::TrueColor},
      {"24bit", "screen", nullptr, ColorProfile::TrueColor},
      {nullptr, "xterm-256color", nullptr, ColorProfile::Ansi256},
      {"", "tmux-256color", "", ColorProfile::Ansi256},
      {nullptr, "xterm-direct", nullptr, ColorProfile::TrueColor},
      {nullptr, "xterm", nullptr, ColorProfile::Ansi16},
      {nullptr, nullptr, nullptr, ColorProfile::Ansi16},
      {"truecolor", "xterm-256color", "1", ColorProfile::NoColor},
      {nullptr, "linux", "yes", ColorProfile::NoColor},
  };
  for (const auto& e : envs) EXPECT_EQ(DetectColorProfile(e.colorterm, e.term, e.nocolor), e.want);

  // What the terminal shows is the chosen palette entry's colour.
  const Color teal = Color::Rgb(0, 100, 140);
  EXPECT_EQ(MapColor(teal, ColorProfile::TrueColor), teal);
  EXPECT_EQ(MapColor(teal, ColorProfile::Ansi256), Color::Indexed(NearestAnsi256(0, 100, 140)));
  EXPECT_EQ(MapColor(teal, ColorProfile::Ansi16), Color::Indexed(NearestAnsi16(0, 100, 140)));
  EXPECT_EQ(MapColor(teal, ColorProfile::NoColor), Color::Default());
  for (auto p : {ColorProfile::TrueColor, ColorProfile::Ansi256, ColorProfile::Ansi16, ColorProfile::NoColor})
    EXPECT_EQ(MapColor(Color::Default(), p), Color::Default());
  // Two shades that differ in true colour can be one colour at 16.
  EXPECT_EQ(MapColor(Color::Rgb(30, 30, 46), ColorProfile::Ansi16), MapColor(Color::Rgb(24, 24, 37), ColorProfile::Ansi16));
}

// NO_COLOR: no colour escape of any kind, while the other attributes and
// every change of them still reach the screen.
TEST(Renderer, NoColorWritesNoColourButKeepsAttributes) {
  Renderer r(ColorProfile::NoColor);
  Buffer a = sampleFrame(30, 6);
  VScreen vs(30, 6);
  std::string out = r.Render(a);
  Buffer b = a;
  Style rev = fgbg(Color::Rgb(200, 0, 0), Color::Rgb(0, 0, 90));
  rev.reverse = true;
  b.PutText(0, 4, "cursor row", rev);
  b.PutText(0, 5, "only the colour differs", fgbg(Color::Rgb(1, 1, 1), Color::Rgb(9, 9, 9)));
  // Both frames' output is gathered so the scan below also covers the incremental diff.
  out += r.Render(b);
  vs.Feed(out);
  // Every SGR parameter list is made of attribute codes only.
  for (size_t i = out.find("\x1b["); i != std::string::npos; i = out.find("\x1b[", i + 1)) {
    // Skips digits, ';' and '?' to reach the final byte; only sequences ending in m are SGR and
    // get checked.
    size_t end = i + 2;
    while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == ';' || out[end] == '?')) ++end;
    ASSERT_LT(end, out.size());
    if (out[end] != 'm') continue;
    // Allowed are reset, bold, faint, italic, underline, reverse and the off codes 22, 23, 24 and
    // 27; an empty parameter also means reset.
    for (const auto& p : core::Split(out.substr(i + 2, end - i - 2), ";"))
      EXPECT_TRUE(p == "0" || p == "1" || p == "2" || p == "3" || p == "4" || p == "7" || p == "22" ||
                  p == "23" || p == "24" || p == "27" || p.empty())
          << "colour escape " << out.substr(i + 1, end - i);
  }
  EXPECT_EQ(vs.Diff(b, /*colors=*/false), "");
}

}  // namespace
}  // namespace tui
