/*
 * Tests the width-limited text cutters: middle, right and column truncation with an ellipsis,
 * trimming by terminal cells so two-cell characters are never split, and path shortening by mode.
 * Each test calls the helpers directly and compares the resulting strings or cell widths.
 */
#include <gtest/gtest.h>

#include "ui/draw/textcut.h"

namespace {

TEST(TextCut, TruncateMiddleKeepsBothEnds) {
  std::string s;
  for (int i = 0; i < 50; ++i) s += static_cast<char>('a' + i % 26);
  // 50 characters in 10 cells is 4 from the front, the one-cell ellipsis, then the last 5 (from
  // index 45).
  std::string t = ui::truncateMiddle(s, 10);
  EXPECT_EQ(t, s.substr(0, 4) + "…" + s.substr(45));
  EXPECT_EQ(ui::cellWidth(t), 10);
  // Too narrow for an ellipsis plus both ends, so it is a plain prefix; width 0 and widths that
  // fit leave the text unchanged.
  EXPECT_EQ(ui::truncateMiddle("abcdef", 3), "abc");
  EXPECT_EQ(ui::truncateMiddle("abc", 0), "abc");
  EXPECT_EQ(ui::truncateMiddle("abc", 5), "abc");
}

TEST(TextCut, RightAndColumnCuts) {
  EXPECT_EQ(ui::truncateRight("abcdef", 4), "abc…");
  EXPECT_EQ(ui::truncateRight("abcdef", 1), "a");
  EXPECT_EQ(ui::truncateRight("abcdef", 0), "abcdef");
  // true keeps the tail: 4 trailing digits after the ellipsis.
  EXPECT_EQ(ui::truncateForColumn("123456789", 5, true), "…6789");
  EXPECT_EQ(ui::truncateForColumn("123456789", 1, true), "9");
  EXPECT_EQ(ui::truncateForColumn("123456789", 5, false), "1234…");
  EXPECT_EQ(ui::truncateForColumn("12", 5, true), "12");
}

TEST(TextCut, WideCharactersAreCutWhole) {
  // Five two-cell characters; 6 cells leave room for two of them and the ellipsis.
  std::string wide = "漢字漢字漢";
  std::string t = ui::truncateRight(wide, 6);
  EXPECT_EQ(t, "漢字…");
  EXPECT_EQ(ui::cellWidth(t), 5);
  EXPECT_EQ(ui::trimToWidthLeft(wide, 3), "漢");
  EXPECT_EQ(ui::trimToWidthRight("a漢", 2), "a");
}

TEST(TextCut, CompactPathModes) {
  EXPECT_EQ(ui::compactPath("/home/u/src", "short"), "src");
  EXPECT_EQ(ui::compactPath("/", "short"), "/");
  // An unknown mode name acts like "short", and the trailing "::" stays with the last name.
  EXPECT_EQ(ui::compactPath("/tmp/a.zip::", "whatever"), "a.zip::");
  EXPECT_EQ(ui::compactPath("/home/u/src", "FULL"), "/home/u/src");
  std::string longPath = "/" + std::string(60, 'x');
  // The 61-cell path is cut to exactly 42 cells.
  EXPECT_EQ(ui::cellWidth(ui::compactPath(longPath, "smart")), 42);
  EXPECT_EQ(ui::compactPath("/short", "smart"), "/short");
}

}  // namespace
