/*
 * Renders small inputs with the layout helpers and compares the plain text and the styles of
 * single cells. The box tests cover borders, sizes, alignment and style inheritance. The join,
 * place and overlay tests show how blocks of unequal size are padded, cut and positioned. The
 * escape-text tests parse styled strings into cells over a base style.
 */
#include <gtest/gtest.h>

#include "tui/layout.h"

namespace tui {
namespace {

// Fg and Bg set only one colour, so a test can tell which colour came from where.
Style Fg(Color c) {
  Style s;
  s.fg = c;
  return s;
}
Style Bg(Color c) {
  Style s;
  s.bg = c;
  return s;
}

const Color kRed = Color::Rgb(255, 0, 0);
const Color kBlue = Color::Rgb(0, 0, 255);
const Color kGrey = Color::Rgb(40, 40, 40);

TEST(BoxTest, BordersAndSides) {
  struct Case {
    const char* name;
    BoxStyle box;
    std::string want;
  };
  BoxStyle rounded;
  rounded.border = BorderSet::Rounded;
  BoxStyle thick;
  thick.border = BorderSet::Thick;
  BoxStyle dbl;
  dbl.border = BorderSet::Double;
  // One blank row above and below and two columns on each side turn the two-cell "ab" into a
  // six-wide, three-high interior.
  dbl.Padding(1, 2);
  BoxStyle topOnly;
  topOnly.border = BorderSet::Normal;
  // The last argument is the left side, as the "no left side" case shows.
  topOnly.Sides(true, false, false, false);
  BoxStyle noLeft = rounded;
  noLeft.Sides(true, true, true, false);
  Case cases[] = {
      {"rounded", rounded, "╭──╮\n│ab│\n╰──╯"},
      {"thick", thick, "┏━━┓\n┃ab┃\n┗━━┛"},
      {"double+padding", dbl, "╔══════╗\n║      ║\n║  ab  ║\n║      ║\n╚══════╝"},
      {"top rule only", topOnly, "──\nab"},
      {"no left side", noLeft, "──╮\nab│\n──╯"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.box.Render("ab").PlainText(), c.want) << c.name;
}

TEST(BoxTest, SizesAreOuterAndExact) {
  BoxStyle b;
  b.border = BorderSet::Rounded;
  b.width = 6;
  b.height = 4;
  // The sizes include the border: 6 - 2 = 4 columns and 4 - 2 = 2 rows are left inside.
  Block out = b.Render("abcdef\n1\n2\n3");  // wraps at 4 cells, then cut to 2 rows
  EXPECT_EQ(out.PlainText(), "╭────╮\n│abcd│\n│ef  │\n╰────╯");

  BoxStyle fit;
  fit.maxWidth = 3;
  fit.maxHeight = 1;
  EXPECT_EQ(fit.Render("ab cd").PlainText(), "ab");  // wrapped at the space, first row kept

  BoxStyle tiny;  // padding and border larger than the size: cut, never grown
  tiny.border = BorderSet::Normal;
  tiny.width = 1;
  tiny.height = 1;
  tiny.padLeft = 3;
  // The border plus three columns of padding need more than one cell, yet the result stays exactly
  // 1 by 1.
  Block t = tiny.Render("x");
  EXPECT_EQ(t.Width(), 1);
  EXPECT_EQ(t.Height(), 1);

  // A wide character cut by the inner edge leaves a blank, never eats the border.
  BoxStyle framed;
  framed.border = BorderSet::Normal;
  framed.width = 4;
  // Width 4 leaves two inner cells: "a" takes one, the two-cell character does not fit in the
  // other.
  EXPECT_EQ(framed.Render(Text("a日", Style{})).PlainText(), "┌──┐\n│a │\n└──┘");

  // A block wider than the box is cut, never wrapped.
  BoxStyle narrow;
  narrow.width = 3;
  EXPECT_EQ(narrow.Render(Text("abcdef", Style{})).PlainText(), "abc");
}

TEST(BoxTest, AlignmentAndStyles) {
  BoxStyle b;
  b.width = 7;
  b.height = 3;
  b.alignH = Align::Center;
  b.alignV = Align::End;
  b.style = Bg(kGrey);
  b.border = BorderSet::Normal;
  b.borderStyle = Fg(kRed);
  Block out = b.Render("ab\nc");
  // Height 3 leaves one inner row and it shows "ab", not "c", so content taller than the box is
  // cut from the bottom even when aligned to the end. "ab" centred in 5 columns starts at (5 - 2)
  // / 2 = 1.
  EXPECT_EQ(out.PlainText(), "┌─────┐\n│ ab  │\n└─────┘");
  b.height = 5;
  // Three inner rows for two lines: end alignment puts one blank row on top, and "c" is centred on
  // its own at offset 2.
  EXPECT_EQ(b.Render("ab\nc").PlainText(), "┌─────┐\n│     │\n│ ab  │\n│  c  │\n└─────┘");
  // The border takes its colour and, without its own, the box background.
  EXPECT_EQ(out.At(0, 0).style.fg, kRed);
  EXPECT_EQ(out.At(0, 0).style.bg, kGrey);
  EXPECT_EQ(out.At(3, 1).style.bg, kGrey);

  // Content without colours of its own takes the box's; its own colours stay.
  Block content = JoinHorizontal(Align::Start, {Text("x", Fg(kBlue)), Text("y", Style{})});
  BoxStyle panel;
  panel.style = Style{kRed, kGrey};
  Block p = panel.Render(content);
  EXPECT_EQ(p.At(0, 0).style.fg, kBlue);
  EXPECT_EQ(p.At(0, 0).style.bg, kGrey);
  EXPECT_EQ(p.At(1, 0).style.fg, kRed);
}

TEST(LayoutTest, JoinPlaceOverlay) {
  Block a = Text("aa\naa\naa", Style{});
  Block b = Text("b", Style{});
  // The one-row block lands on row 0, 1 or 2 for Start, Center and End, and the short column is
  // padded with spaces.
  EXPECT_EQ(JoinHorizontal(Align::Start, {a, b}).PlainText(), "aab\naa \naa ");
  EXPECT_EQ(JoinHorizontal(Align::Center, {a, b}).PlainText(), "aa \naab\naa ");
  EXPECT_EQ(JoinHorizontal(Align::End, {a, b}).PlainText(), "aa \naa \naab");
  EXPECT_EQ(JoinVertical(Align::End, {a, b}).PlainText(), "aa\naa\naa\n b");
  EXPECT_EQ(JoinVertical(Align::Start, {}).Height(), 0);
  std::vector<Block> rows = {Text("x", Style{}), Text("yyy", Style{})};
  // Rows narrower than the widest are padded: "x" centred in 3 gives " x ".
  EXPECT_EQ(JoinVertical(Align::Center, rows).PlainText(), " x \nyyy");
  EXPECT_EQ(JoinHorizontal(Align::Start, rows).PlainText(), "xyyy");

  Block p = Place(5, 3, Align::Center, Align::Center, b, Bg(kGrey));
  EXPECT_EQ(p.PlainText(), "     \n  b  \n     ");
  EXPECT_EQ(p.At(0, 0).style.bg, kGrey);
  // A block larger than the area keeps its start whatever the alignment: "wxyz" in two cells gives
  // "wx".
  EXPECT_EQ(Place(2, 1, Align::End, Align::End, Text("wxyz", Style{}), Style{}).PlainText(), "wx");

  Block screen = Text("0123456\n0123456\n0123456", Style{});
  Block dialog = Text("XX\nYY", Style{});
  // The 2x2 dialog on the 7x3 screen goes to column (7 - 2) / 2 = 2, row (3 - 2) / 2 = 0.
  EXPECT_EQ(OverlayCenter(screen, dialog).PlainText(), "01XX456\n01YY456\n0123456");
  Block base = screen;
  Overlay(base, dialog, 6, 2);
  // At (6, 2) only the dialog's top-left cell fits; the rest falls outside the base and is
  // dropped.
  EXPECT_EQ(base.PlainText(), "0123456\n0123456\n012345X");
  Block big = Text("ABCDEFGHI", Style{});
  // The nine-cell block starts at column 0 and is cut at the right edge, not moved to a negative
  // column.
  EXPECT_EQ(OverlayCenter(screen, big).RowText(1), "ABCDEFG");
}

TEST(AnsiTextTest, SgrOverBaseStyle) {
  Style base = Style{Color::Rgb(1, 2, 3), kGrey};
  Block b = AnsiText("a\x1b[1;31mb\x1b[38;2;9;8;7;48;5;21mc\x1b[0md\x1b[4me\x1b[24;39mf", base);
  ASSERT_EQ(b.RowText(0), "abcdef");
  EXPECT_EQ(b.At(0, 0).style, base);
  EXPECT_TRUE(b.At(1, 0).style.bold);
  EXPECT_EQ(b.At(1, 0).style.fg, Color::Indexed(1));
  EXPECT_EQ(b.At(2, 0).style.fg, Color::Rgb(9, 8, 7));
  EXPECT_EQ(b.At(2, 0).style.bg, Color::Indexed(21));
  // Reset returns to the base style given, not to an empty one; the default-foreground code before
  // "f" likewise restores the base.
  EXPECT_EQ(b.At(3, 0).style, base);
  EXPECT_TRUE(b.At(4, 0).style.underline);
  EXPECT_EQ(b.At(5, 0).style, base);
}

TEST(AnsiTextTest, StyledTextRoundTrips) {
  Style st{Color::Rgb(1, 2, 3), Color::Rgb(250, 251, 252), true, true, true, true, true};
  Style base;
  base.bg = kGrey;
  Block b = AnsiText("a" + Styled("b", st) + "c", base);
  EXPECT_EQ(b.At(0, 0).style, base);
  EXPECT_EQ(b.At(1, 0).style, st);
  EXPECT_EQ(b.At(2, 0).style, base);
  // A default colour in the style leaves the base colour in place.
  Style fgOnly;
  fgOnly.fg = kRed;
  EXPECT_EQ(AnsiText(Styled("x", fgOnly), base).At(0, 0).style.bg, kGrey);
}

TEST(AnsiTextTest, OtherEscapesDroppedAndLinesKeepState) {
  Block b = AnsiText("\x1b[2J\x1b]0;title\x07x\x1b[32m\tY\r\nz\x1b", Style{});
  // The clear, the title sequence and the trailing lone Esc leave no cells, the carriage return is
  // dropped, and the tab shows as four spaces. The shorter second line is padded to the first
  // line's width.
  EXPECT_EQ(b.PlainText(), "x    Y\nz     ");
  EXPECT_EQ(b.At(0, 1).style.fg, Color::Indexed(2));  // colour carries over the line break
  EXPECT_EQ(b.At(1, 1).style, Style{});              // padding is the base style
  Block colon = AnsiText("\x1b[38:2::10:20:30mq", Style{});
  EXPECT_EQ(colon.At(0, 0).style.fg, Color::Rgb(10, 20, 30));
  // Empty input still yields one row.
  EXPECT_EQ(AnsiText("", Style{}).Height(), 1);
}

}  // namespace
}  // namespace tui
