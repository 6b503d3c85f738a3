/*
 * Checks the lexical path helpers in core::path, which work on the text alone,
 * core::localpath::Abs, and the UTF-8 helpers of core/text.h.
 */
#include <gtest/gtest.h>

#include "core/path.h"
#include "core/text.h"

namespace {

TEST(Path, Lexical) {
  namespace p = core::path;
  // Clean collapses repeated slashes, . and name/.. pairs. A .. at the root is dropped, so /..
  // gives /, while a leading .. in a relative path is kept, and an empty result becomes a dot.
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},       {"a//b/../c/.", "a/c"}, {"/..", "/"},     {"../../a", "../../a"},
      {"/a/b/", "/a/b"}, {"./", "."},          {"a/..", "."},    {"//x", "/x"},
  };
  for (auto& [in, want] : clean) EXPECT_EQ(p::Clean(in), want) << in;
  EXPECT_EQ(p::Join("/a", "b/../c"), "/a/c");
  EXPECT_EQ(p::Join("", "x"), "x");
  EXPECT_EQ(p::Join("", ""), "");
  EXPECT_EQ(p::Join("/a", "b", "c"), "/a/b/c");
  EXPECT_EQ(p::Dir("/a/b"), "/a");
  EXPECT_EQ(p::Dir("a"), ".");
  EXPECT_EQ(p::Dir("/"), "/");
  EXPECT_EQ(p::Dir("/a"), "/");
  EXPECT_EQ(p::Base("/a/b/"), "b");
  EXPECT_EQ(p::Base("/"), "/");
  EXPECT_EQ(p::Base(""), ".");
  EXPECT_EQ(p::Ext("a.tar.gz"), ".gz");
  EXPECT_EQ(p::Ext(".bashrc"), ".bashrc");
  EXPECT_EQ(p::Ext("dir.d/file"), "");
  EXPECT_EQ(p::Rel("/a/b", "/a/b/c/d").value(), "c/d");
  EXPECT_EQ(p::Rel("/a/b", "/a/x").value(), "../x");
  EXPECT_EQ(p::Rel("/a", "/a").value(), ".");
  // Rel gives no answer when one path is absolute and the other relative.
  EXPECT_FALSE(p::Rel("/a", "b").has_value());
  EXPECT_TRUE(p::IsWithin("/a", "/a/b"));
  EXPECT_TRUE(p::IsWithin("/a", "/a"));
  // Containment is by whole components, so /ab shares a prefix with /a but is not inside it.
  EXPECT_FALSE(p::IsWithin("/a", "/ab"));
  EXPECT_TRUE(p::IsWithin("/", "/x"));
  auto abs = core::localpath::Abs("x/../y");
  ASSERT_TRUE(abs.has_value());
  EXPECT_TRUE(abs->ends_with("/y"));
}

TEST(Text, Unicode) {
  EXPECT_EQ(core::ToLower("ÄБC"), "äбc");
  EXPECT_EQ(core::ToUpper("абв"), "АБВ");
  // Straße equals STRASSE only under full case folding, where ß folds to ss.
  EXPECT_TRUE(core::EqualFold("Straße", "STRASSE"));
  EXPECT_TRUE(core::EqualFold("Привет", "пРИВЕТ"));
  EXPECT_EQ(core::TrimSpace("\u00a0 x y \t\n"), "x y");
  // The invalid byte \xff counts as one character, so жx\xff has length three.
  EXPECT_EQ(core::Utf8Length("жx\xff"), 3u);
  EXPECT_EQ(core::ToValidUtf8("a\xffz"), "a\uFFFDz");
  EXPECT_FALSE(core::ValidUtf8("\xc0\xaf"));  // overlong
  EXPECT_FALSE(core::ValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_TRUE(core::ValidUtf8("日本"));
  EXPECT_EQ(core::Fields("  a b\t c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(core::Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(core::ReplaceAll("aXbX", "X", "yy"), "ayybyy");
  // Invalid bytes survive lower-casing unchanged.
  EXPECT_EQ(core::ToLower("A\xff"), "a\xff");
}

}  // namespace
