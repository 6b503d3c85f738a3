#include <gtest/gtest.h>

#include "tui/cell.h"
#include "tui/width.h"

namespace tui {
namespace {

TEST(WidthTest, StringWidthTable) {
  struct Case {
    const char* text;
    int width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本", 4},                        // East Asian wide
      {"e\xCC\x81", 1},                   // e + combining acute
      {"\xCC\x81x", 1},                   // a leading mark is not drawn
      {"\xEF\x80\x80", 1},                // U+F000 private use (Nerd Font)
      {"\xF3\xB0\x88\x99", 1},            // U+F0219, plane 15 private use
      {"\xF0\x9F\x98\x80", 2},            // emoji
      {"a\tb", 3},                        // tab is a control: one replacement cell
      {"a\x1b[31mb", 7},                  // ESC and the rest of the sequence are visible
      {"\xff\xfe", 2},                    // invalid bytes: one replacement each
      {"\xC2\x85", 1},                    // C1 control
      {"x\xE2\x80\x8Dy", 2},              // zero-width joiner joins x
      {"x\xE2\x80\xAEgpj", 5},            // U+202E right-to-left override: a replacement cell
      {"\xE2\x81\xA6" "a" "\xE2\x81\xA9", 3},  // U+2066 and U+2069 isolates
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.width) << c.text;
}

// Measuring and drawing must agree on every input, or layouts drift.
TEST(WidthTest, MeasureAgreesWithDrawing) {
  const std::vector<std::string> pieces = {"a", " ", "日", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x98\x80", "\x1b",
                                           "\t", "\xff", "\xC2\x85", "\xEF\x80\x80", "\xE2\x80\xA8", "\xE0\xA4"};
  uint32_t seed = 12345;
  for (int round = 0; round < 500; ++round) {
    std::string s;
    int n = static_cast<int>(seed % 12);
    for (int k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      s += pieces[(seed >> 16) % pieces.size()];
    }
    seed = seed * 1103515245u + 12345u;
    int clusters = 0;
    for (size_t i = 0; i < s.size();) {
      Cluster c = NextCluster(s, i);
      clusters += c.width;
      i = c.end;
    }
    ASSERT_EQ(StringWidth(s), clusters) << s;
    Buffer b(64, 1);
    ASSERT_EQ(b.PutText(0, 0, s, Style{}), clusters) << s;
    std::string cut = TruncateWidth(s, 5, "…");
    if (clusters <= 5) ASSERT_EQ(cut, s);
    else ASSERT_GE(StringWidth(cut), 4) << s;  // at most one cell lost to a wide character
    ASSERT_LE(StringWidth(cut), 5) << s;
  }
}

TEST(WidthTest, CuttingByCells) {
  EXPECT_EQ(TruncateWidth("hello world", 8, "…"), "hello w…");
  EXPECT_EQ(TruncateWidth("hello", 5, "…"), "hello");
  EXPECT_EQ(TruncateWidth("hello", 0, "…"), "");
  EXPECT_EQ(TruncateWidth("日本語テキスト", 6, "…"), "日本…");  // 5 cells: a wide char never splits
  EXPECT_EQ(TruncateWidth("abc", 1, "……"), "…");
  EXPECT_EQ(TrimWidthRight("ae\xCC\x81z", 2), "ae\xCC\x81");  // marks stay with their base
  EXPECT_EQ(TrimWidthLeft("日本語", 5), "本語");
  EXPECT_EQ(TrimWidthLeft("abc", 0), "");
  EXPECT_EQ(TrimWidthRight("abc", -1), "");
}

TEST(WidthTest, Wrapping) {
  EXPECT_EQ(WrapWidth("abcdef\ngh", 4), (std::vector<std::string>{"abcd", "ef", "gh"}));
  EXPECT_EQ(WrapWidth("a日本", 2), (std::vector<std::string>{"a", "日", "本"}));
  EXPECT_EQ(WrapWidth("abc", 0), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(WordWrapWidth("the quick brown fox", 10), (std::vector<std::string>{"the quick", "brown fox"}));
  EXPECT_EQ(WordWrapWidth("aaaaaaaaaaaa bb", 5), (std::vector<std::string>{"aaaaa", "aaaaa", "aa bb"}));
  EXPECT_EQ(SplitLines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
}

TEST(BufferTest, PutTextClipsAndSanitizes) {
  Buffer b(6, 2);
  Style red;
  red.fg = Color::Rgb(255, 0, 0);
  EXPECT_EQ(b.PutText(1, 0, "abcdefgh", red), 5);
  EXPECT_EQ(b.RowText(0), " abcde");
  EXPECT_EQ(b.At(1, 0).style, red);
  EXPECT_EQ(b.At(0, 0).style, Style{});

  // Control characters and invalid bytes never reach a cell raw.
  b.PutText(0, 1, "\x1b[2J\x07\xff", Style{});
  EXPECT_EQ(b.RowText(1), "\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD");
  for (int x = 0; x < b.Width(); ++x)
    for (char ch : b.At(x, 1).text.view()) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);

  EXPECT_EQ(b.PutText(0, 5, "x", red), 0);  // row out of range
  EXPECT_EQ(b.PutText(2, 0, "xyz", red, 2), 2);
  EXPECT_EQ(b.RowText(0), " axyde");
}

TEST(BufferTest, WideCharactersStayWhole) {
  Buffer b(5, 1);
  EXPECT_EQ(b.PutText(0, 0, "日本語", Style{}), 5);  // the third straddles the edge: a blank
  EXPECT_EQ(b.RowText(0), "日本 ");
  EXPECT_EQ(b.At(0, 0).width, 2);
  EXPECT_EQ(b.At(1, 0).width, 0);
  EXPECT_EQ(b.At(4, 0).width, 1);

  // Overwriting the right half of a wide char blanks its left half, and
  // overwriting the left half blanks the right half.
  b.PutText(1, 0, "x", Style{});
  EXPECT_EQ(b.RowText(0), " x本 ");
  b.PutText(2, 0, "y", Style{});
  EXPECT_EQ(b.RowText(0), " xy  ");
  EXPECT_EQ(b.At(3, 0).width, 1);

  // Clipped at the left edge: the visible half becomes a blank.
  Buffer c(4, 1);
  c.PutText(-1, 0, "日ab", Style{});
  EXPECT_EQ(c.RowText(0), " ab ");

  // A wide char cut by maxWidth.
  Buffer d(4, 1);
  EXPECT_EQ(d.PutText(0, 0, "a日", Style{}, 2), 2);
  EXPECT_EQ(d.RowText(0), "a   ");
}

TEST(BufferTest, BlitFillAndCrop) {
  Buffer base(6, 2);
  base.PutText(0, 0, "日本語", Style{});
  Buffer top(2, 1);
  top.PutText(0, 0, "ab", Style{});
  base.Blit(top, 1, 0);  // cuts both 日 and 本
  EXPECT_EQ(base.RowText(0), " ab 語");
  base.Blit(top, 5, 1);  // clipped at the right edge
  EXPECT_EQ(base.RowText(1), "     a");
  base.Blit(top, -1, 1);
  EXPECT_EQ(base.RowText(1), "b    a");

  Buffer wide(2, 1);
  wide.PutText(0, 0, "日", Style{});
  Buffer dst(3, 1);
  dst.Blit(wide, 2, 0);  // only the left half would fit
  EXPECT_EQ(dst.RowText(0), "   ");
  EXPECT_EQ(dst.At(2, 0).width, 1);

  Style blue;
  blue.bg = Color::Rgb(0, 0, 255);
  Buffer f(4, 2);
  f.PutText(0, 0, "日本", Style{});
  f.Fill(1, 0, 2, 5, blue);
  EXPECT_EQ(f.RowText(0), "    ");
  EXPECT_EQ(f.At(0, 0).width, 1);
  EXPECT_EQ(f.At(2, 1).style, blue);
  EXPECT_EQ(f.At(3, 1).style, Style{});

  Buffer g(4, 1);
  g.PutText(0, 0, "ab日", Style{});
  EXPECT_EQ(g.Crop(1, 0, 2, 1).RowText(0), "b ");
  EXPECT_EQ(g.Crop(0, 0, 9, 9).Width(), 4);
}

TEST(BufferTest, CopiesResizeAndMoves) {
  Buffer a(3, 2);
  a.PutText(0, 0, "abc", Style{});
  Buffer b = a;
  b.PutText(0, 0, "x", Style{});
  EXPECT_EQ(a.RowText(0), "abc");  // copies do not share cells
  b.Resize(2, 3);
  EXPECT_EQ(b.PlainText(), "xb\n  \n  ");
  Buffer c = std::move(b);
  EXPECT_EQ(b.Width(), 0);  // a moved-from buffer is empty, not dangling
  EXPECT_EQ(b.At(0, 0).text, " ");
  EXPECT_EQ(c.RowText(0), "xb");
  c = a;
  EXPECT_TRUE(c == a);
  // Big arrays come back from the pool: nothing of an old frame shows through.
  { Buffer big(300, 100); big.PutText(0, 0, "old frame", Style{}); }
  Buffer fresh(300, 100);
  EXPECT_EQ(fresh.RowText(0), std::string(300, ' '));
}

TEST(BufferTest, OutOfRangeAccessIsHarmless) {
  Buffer b(2, 2);
  b.At(5, 5).text = "x";
  EXPECT_EQ(b.At(-1, 0).text, " ");
  b.Set(1, 0, Cell{"日", 2, Style{}});  // no room for the right half
  EXPECT_EQ(b.RowText(0), "  ");
  Buffer empty;
  EXPECT_EQ(empty.PlainText(), "");
  EXPECT_EQ(empty.Width(), 0);
}

TEST(CellTextTest, LongClustersAreCutOnCodePoints) {
  std::string zalgo = "a";
  for (int i = 0; i < 10; ++i) zalgo += "\xCC\x81";
  Buffer b(3, 1);
  b.PutText(0, 0, zalgo + "b", Style{});
  std::string_view t = b.At(0, 0).text;
  EXPECT_LE(t.size(), CellText::kCapacity);
  EXPECT_EQ(t.size() % 2, 1u);  // "a" plus whole two-byte marks
  EXPECT_EQ(b.At(1, 0).text, "b");
  EXPECT_EQ(Color::Hex("#10ff0A"), Color::Rgb(0x10, 0xff, 0x0a));
  EXPECT_TRUE(Color::Hex("#12345").isDefault);
  EXPECT_TRUE(Color::Hex("#12345g").isDefault);
}

}  // namespace
}  // namespace tui
