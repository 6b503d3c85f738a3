#include <gtest/gtest.h>

#include "fs/sgr.h"

namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(FilterSGRParams, Table) {
  const Case cases[] = {
      {"", ""},
      {"0", "39;22;23;24;59"},
      {"1;0", "1;39;22;23;24;59"},
      {"7", ""},
      {"27;1", "1"},
      {"40;41;47;49;100;107;39", "39"},
      {"48;2;1;2;3;1", "1"},
      {"48;5;17;4", "4"},
      {"48;9;3", "3"},        // unknown mode: only the mode goes with it
      {"48", ""},             // nothing after it
      {"48;2;1", ""},         // truncated true colour
      {"38;2;10;20;30", "38;2;10;20;30"},
      {"38;5;208;1", "38;5;208;1"},
      {"58;2;1;2;3;48;5;1", "58;2;1;2;3"},
      {"38", "38"},
      {"38;2;10;20", "38;2"},  // too few colour numbers: mode kept, the rest skipped
      {"38;2;10;20;30;40;1", "38;2;10;20;30;1"},
      {"38;5", "38;5"},
      {"38;9;4", "38;9;4"},
      {"38:2::255:0:0", "38;2;255;0;0"},
      {"01;031", "1;31"},
      {"99999999999999999999999;1", "1"},  // not readable as a number
  };
  for (const auto& c : cases) EXPECT_EQ(vfs::filterSGRParams(c.in), c.want) << "params " << c.in;
}

TEST(StripBackgroundSGR, Table) {
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\x1b[mx", "x"},
      {"\x1b[0m", "\x1b[39;22;23;24;59m"},
      {"a\x1b[1;38;2;1;2;3mb\x1b[0m\n", "a\x1b[1;38;2;1;2;3mb\x1b[39;22;23;24;59m\n"},
      {"\x1b[48;2;0;0;0mx\x1b[49m", "x"},
      {"\x1b[7;41mx", "x"},
      {"\x1b[38;5;1;48;5;2mx", "\x1b[38;5;1mx"},
      {"\x1b[2Jx\x1b[1A", "\x1b[2Jx\x1b[1A"},  // other escapes stay
      {"\x1b[48;5;1", "\x1b[48;5;1"},            // unfinished escape stays
      {"\x1b\x1b[41mx", "\x1bx"},
  };
  for (const auto& c : cases) EXPECT_EQ(vfs::stripBackgroundSGR(c.in), c.want) << "text " << c.in;
}

}  // namespace
