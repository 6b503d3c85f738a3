/*
 * Drives TextInput and Viewport through key messages and setters, then checks their value, cursor
 * position and rendered Block. The TextInput cases cover editing and word keys, which keys are
 * left unconsumed, the character limit, pasting, masking, placeholders, and horizontal scrolling
 * with wide and combining characters. The Viewport cases cover offset clamping and colour escapes
 * that persist across cut and scrolled lines.
 */
#include <gtest/gtest.h>

#include "tui/layout.h"
#include "tui/textinput.h"
#include "tui/viewport.h"

namespace tui {
namespace {

KeyMsg Key(std::string name) {
  KeyMsg k;
  k.name = name;
  // Single-byte names and names starting with a non-ASCII byte also carry themselves as text, so
  // "a" and "日" type characters while "left" or "ctrl+a" do not.
  if (name.size() == 1 || (name.size() > 1 && static_cast<unsigned char>(name[0]) >= 0x80)) k.text = name;
  if (name.starts_with("alt+")) k.alt = true;
  return k;
}

KeyMsg Paste(std::string text) {
  KeyMsg k;
  k.text = std::move(text);
  k.paste = true;
  return k;
}

TEST(TextInputTest, EditingKeys) {
  struct Case {
    const char* start;
    int cursor;
    std::vector<std::string> keys;
    const char* want;
    int wantPos;
  } cases[] = {
      {"", 0, {"a", "b", "left", "x"}, "axb", 2},
      {"abc", 3, {"home", "delete", "end", "backspace"}, "b", 1},
      {"abc", 3, {"ctrl+a", "right", "ctrl+k"}, "a", 1},
      {"abc def", 7, {"left", "left", "ctrl+u"}, "ef", 0},
      {"one two  three", 14, {"ctrl+w"}, "one two  ", 9},
      {"one two  three", 14, {"alt+b", "alt+b", "ctrl+w"}, "two  three", 0},
      {"one two", 0, {"alt+f", "alt+f", "x"}, "one twox", 8},
      {"one two", 0, {"alt+d"}, " two", 0},
      {"abc", 3, {"ctrl+e", "right", "right", "delete"}, "abc", 3},
      {"abc", 0, {"left", "backspace"}, "abc", 0},
      {"日本", 2, {"left", "backspace"}, "本", 0},
  };
  // Positions count characters, not bytes: with 日本 the cursor 2 is after both, left moves it to 1
  // and backspace removes 日, leaving 本 at 0. Likewise two alt+b from 14 land at 9 then 4, and
  // ctrl+w then deletes "one ".
  for (const auto& c : cases) {
    TextInput in;
    in.Focus();
    in.SetValue(c.start);
    in.SetCursor(c.cursor);
    for (const auto& k : c.keys) EXPECT_TRUE(in.Update(Key(k))) << c.start << " " << k;
    EXPECT_EQ(in.Value(), c.want) << c.start;
    EXPECT_EQ(in.Position(), c.wantPos) << c.start;
  }
}

TEST(TextInputTest, WhatIsNotConsumed) {
  TextInput in;
  EXPECT_FALSE(in.Update(Key("a")));  // not focused
  EXPECT_EQ(in.Value(), "");
  in.Focus();
  for (const char* k : {"enter", "esc", "tab", "up", "ctrl+c", "alt+x", "f5"}) EXPECT_FALSE(in.Update(Key(k))) << k;
  KeyMsg enterWithText{"enter", "\r", false, false};
  EXPECT_FALSE(in.Update(enterWithText));
  EXPECT_TRUE(in.Update(Key("q")));
  EXPECT_TRUE(in.Update(Key(" ")));
  EXPECT_TRUE(in.Update(KeyMsg{"é", "", false, false}));
  EXPECT_EQ(in.Value(), "q é");
  in.Blur();
  EXPECT_FALSE(in.Update(Key("x")));
}

TEST(TextInputTest, LimitPasteAndRawBytes) {
  TextInput in;
  in.Focus();
  in.SetCharLimit(5);
  in.SetValue("abcdefgh");
  EXPECT_EQ(in.Value(), "abcde");
  in.SetValue("ab");
  // The newline arrives as a space and the paste stops once five characters are reached, so "ab"
  // gains only "x y".
  EXPECT_TRUE(in.Update(Paste("x\ny\tz\x1b[31m")));  // limit applies to pasted text too
  EXPECT_EQ(in.Value(), "abx y");
  EXPECT_TRUE(in.Update(Key("q")));  // full: consumed, nothing added
  EXPECT_EQ(in.Value(), "abx y");

  TextInput raw;
  raw.SetValue("a\xff\x01z");  // bytes of a file name survive untouched
  EXPECT_EQ(raw.Value(), "a\xff\x01z");
  Block v = raw.View(Style{}, Style{}, Style{});
  // Each invalid byte renders as U+FFFD while Value keeps the bytes; the trailing space is the
  // cell after the text.
  EXPECT_EQ(v.RowText(0), "a\xEF\xBF\xBD\xEF\xBF\xBDz ");
}

Style Rev() {
  Style s;
  s.reverse = true;
  return s;
}

TEST(TextInputTest, ViewPlaceholderCursorAndMask) {
  TextInput in;
  in.SetPlaceholder("new-directory");
  in.SetWidth(8);
  in.Focus();
  Style ph;
  ph.faint = true;
  Block v = in.View(Style{}, ph, Rev());
  EXPECT_EQ(v.RowText(0), "new-dire ");
  EXPECT_EQ(v.At(0, 0).style, Rev());  // the cursor sits on the first placeholder character
  EXPECT_EQ(v.At(1, 0).style, ph);
  EXPECT_EQ(in.Value(), "");  // a placeholder is never a value

  in.SetPrompt("> ");
  in.SetValue("secret");
  in.SetEchoMode(EchoMode::Password);
  v = in.View(Style{}, ph, Rev());
  EXPECT_EQ(v.RowText(0), "> ••••••   ");  // 8 cells and the cursor cell
  // The prompt's two cells plus six masked characters put the cursor cell at column 8.
  EXPECT_EQ(v.At(8, 0).style, Rev());
  in.Update(Key("alt+b"));  // masked: word moves go to the start
  EXPECT_EQ(in.Position(), 0);
  in.Blur();
  EXPECT_EQ(in.View(Style{}, ph, Rev()).At(2, 0).style, Style{});
}

TEST(TextInputTest, HorizontalScrollingKeepsCursorVisible) {
  TextInput in;
  in.SetWidth(4);
  in.Focus();
  for (const char* k : {"a", "b", "c", "d", "e", "f"}) in.Update(Key(k));
  // With width 4 and the cursor after f, the window shows the last four characters plus the cursor
  // cell.
  EXPECT_EQ(in.View(Style{}, Style{}, Rev()).RowText(0), "cdef ");
  in.Update(Key("home"));
  EXPECT_EQ(in.View(Style{}, Style{}, Rev()).RowText(0), "abcd ");
  in.Update(Key("end"));
  in.Update(Key("backspace"));
  in.Update(Key("backspace"));
  EXPECT_EQ(in.View(Style{}, Style{}, Rev()).RowText(0), "abcd ");

  // Combining marks stay on their base character, also under the cursor.
  TextInput marks;
  marks.Focus();
  marks.SetValue("e\xCC\x81x");
  marks.SetCursor(0);
  Block mv = marks.View(Style{}, Style{}, Rev());
  EXPECT_EQ(mv.RowText(0), "e\xCC\x81x ");
  EXPECT_EQ(mv.At(0, 0).style, Rev());
  EXPECT_EQ(mv.At(1, 0).style, Style{});

  TextInput wide;
  wide.SetWidth(3);
  wide.Focus();
  wide.SetValue("日本語");
  Block v = wide.View(Style{}, Style{}, Rev());
  EXPECT_EQ(v.Width(), 4);
  // Three cells hold only one two-cell character before the cursor cell, so only 語 shows in a
  // block 4 cells wide.
  EXPECT_EQ(v.RowText(0), "語  ");
  wide.SetCursor(1);
  EXPECT_EQ(wide.View(Style{}, Style{}, Rev()).RowText(0), "本  ");
  EXPECT_EQ(wide.View(Style{}, Style{}, Rev()).At(0, 0).style, Rev());
}

TEST(ViewportTest, ScrollingAndVisibleLines) {
  Viewport vp(5, 3);
  vp.SetContent("l0\nl1\nl2\nl3\nl4\r\n");
  EXPECT_EQ(vp.TotalLines(), 6);
  EXPECT_TRUE(vp.AtTop());
  vp.LineDown(2);
  EXPECT_EQ(vp.VisibleLines(), (std::vector<std::string>{"l2", "l3", "l4"}));
  vp.LineDown(10);
  // Clamped to 6 lines minus 3 visible = 3; the trailing line break counts as an empty sixth line.
  EXPECT_EQ(vp.YOffset(), 3);
  EXPECT_TRUE(vp.AtBottom());
  vp.LineUp(1);
  EXPECT_EQ(vp.YOffset(), 2);
  vp.SetYOffset(-4);
  EXPECT_EQ(vp.YOffset(), 0);
  vp.GotoBottom();
  vp.SetContent("short");  // shorter content pulls the offset back
  EXPECT_EQ(vp.YOffset(), 0);
  // The view is padded with blank rows and columns to its full 5 by 3 size.
  EXPECT_EQ(vp.View(Style{}).PlainText(), "short\n     \n     ");
  vp.SetSize(0, 0);
  EXPECT_EQ(vp.View(Style{}).Height(), 0);
}

TEST(ViewportTest, ViewCutsLinesAndKeepsColours) {
  Viewport vp(4, 2);
  vp.SetContent("\x1b[31mred\nstill red and long\x1b[0m\nplain");
  Style base;
  base.bg = Color::Rgb(9, 9, 9);
  vp.LineDown(1);
  Block b = vp.View(base);
  EXPECT_EQ(b.PlainText(), "stil\nplai");
  // The red set on the line above carries into this line even though that line is scrolled off,
  // while the background still comes from base.
  EXPECT_EQ(b.At(0, 0).style.fg, Color::Indexed(1));  // set on a line scrolled away
  EXPECT_EQ(b.At(0, 0).style.bg, base.bg);
  // The reset at the end of the second line makes the third start from base again.
  EXPECT_EQ(b.At(0, 1).style, base);
}

}  // namespace
}  // namespace tui
