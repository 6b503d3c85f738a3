/*
 * Checks core::Format, which renders a format string with typed arguments. It covers the verbs and
 * flags, %v on containers and on types with a FormatValue method, and width and precision counted
 * in UTF-8 characters. It also covers the inline markers written in place of a failure when
 * arguments and verbs mismatch. Errorf's %w is checked to keep the wrapped error for IsNotExist
 * and its kin, while %v keeps only the text. Plural and GroupDigits are checked at the end.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace {

// A type with a FormatValue method: as the two Rec cases show, %v prints the bare form and %+v the
// form with field names, so names is true only for %+v.
struct Rec {
  int FilesTotal = 3;
  int BytesTotal = 10;
  std::string FormatValue(bool names) const {
    return names ? core::Format("{FilesTotal:%d BytesTotal:%d}", FilesTotal, BytesTotal)
                 : core::Format("{%d %d}", FilesTotal, BytesTotal);
  }
};

TEST(Format, Verbs) {
  using core::Format;
  struct Case {
    std::string got, want;
  };
  // Worked cases: %05d on -42 counts the sign in the width, giving -0042. 1.25 is exact in binary,
  // so %.1f meets a true tie and prints 1.2. %-4s pads жжж, three characters but six bytes, with
  // one space.
  const Case cases[] = {
      {Format("%s/%d", "a", 42), "a/42"},
      {Format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Format("%.1f %s", 1.25, "KiB"), "1.2 KiB"},
      {Format("%.1f", 1536.0 / 1024), "1.5"},
      {Format("%v %v %v", 7, true, "x"), "7 true x"},
      {Format("%v", std::vector<std::string>{"a", "b", "c"}), "[a b c]"},
      {Format("%v", std::vector<int>{}), "[]"},
      {Format("%+v", Rec{}), "{FilesTotal:3 BytesTotal:10}"},
      {Format("%v", Rec{}), "{3 10}"},
      {Format("%q", "a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {Format("%q", "héllo\x01"), "\"héllo\\x01\""},
      {Format("%q", std::string("\xff")), "\"\\xff\""},
      {Format("%t %t", true, false), "true false"},
      {Format("%q", std::vector<std::string>{"a", "b c"}), "[\"a\" \"b c\"]"},
      {Format("%w", core::Error("boom")), "boom"},
      {Format("%x %X %o", 255, 255, 8), "ff FF 10"},
      {Format("%-36s|", "name"), "name                                |"},
      {Format("%12s", "1.5 KiB"), "     1.5 KiB"},
      {Format("%-4s|", "жжж"), "жжж |"},
      {Format("%.2s", "жжж"), "жж"},
      {Format("100%%"), "100%"},
      {Format("%c", 'x'), "x"},
      {Format("%v", 1.5), "1.5"},
      {Format("%d", uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Format("%d", int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MismatchesNeverCrash) {
  using core::Format;
  // Each mismatch becomes %!verb(type=value) where the argument would go, and the rest of the
  // string is still rendered.
  EXPECT_EQ(Format("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Format("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Format("%t", 1), "%!t(int=1)");
  EXPECT_EQ(Format("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Format("%d", 1, "x"), "1%!(EXTRA string=x)");
  EXPECT_EQ(Format("%z", 1), "%!z(int=1)");
  EXPECT_EQ(Format("end %"), "end %!(NOVERB)");
  EXPECT_EQ(Format("%w", "text"), "%!w(string=text)");
}

TEST(Errorf, WrapKeepsRootCause) {
  core::Error root = core::OsError("open", "/tmp/x", ENOENT);
  EXPECT_EQ(root.Message(), "open /tmp/x: no such file or directory");
  core::Error once = core::Errorf("read dir %s: %w", "/tmp", root);
  core::Error twice = core::Errorf("list: %w", once);
  EXPECT_EQ(twice.Message(), "list: read dir /tmp: open /tmp/x: no such file or directory");
  EXPECT_TRUE(core::IsNotExist(twice));
  // The root's errno survives two wraps, so the outermost error still reports ENOENT.
  EXPECT_EQ(twice.Errno(), ENOENT);

  core::Error c = core::Errorf("copy %s: %w", "a", core::Cancelled());
  EXPECT_TRUE(core::IsCancelled(c));
  // %v prints the text but does not wrap.
  EXPECT_FALSE(core::IsNotExist(core::Errorf("x: %v", root)));
  EXPECT_TRUE(core::IsExist(core::OsError("mkdir", "/a", EEXIST)));
  EXPECT_TRUE(core::IsNotConnected(core::Wrap(core::NotConnected(), "stat /x")));
}

TEST(Plural, Entries) {
  EXPECT_EQ(core::Plural("entr", 1), "entry");
  EXPECT_EQ(core::Plural("entr", 0), "entries");
  EXPECT_EQ(core::Plural("entr", 2), "entries");
}

TEST(GroupDigits, Thousands) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},         {999, "999"},       {1204, "1,204"},
      {20000, "20,000"}, {-1204, "-1,204"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
  // INT64_MIN has no positive int64 counterpart, so this case checks the negative edge, which
  // cannot be handled by negating first.
  for (auto [n, text] : cases) EXPECT_EQ(core::GroupDigits(n), text) << n;
}

}  // namespace
