/*
 * Checks that ParseCommandLine turns an argument list into an action, a config path and an error
 * message, and that Usage lists every flag. The Forms table feeds each case's args to the parser
 * and compares all three fields, so a case also fixes what stays empty.
 */
#include "config/cli.h"

#include <gtest/gtest.h>

namespace config {
namespace {

using A = CommandLine::Action;

// The cases cover one or two dashes, values after "=" or in the next word, repeats where the last
// -config wins, and a word, "--" or "-" ending flag parsing. An action flag ends parsing too, so
// later bogus flags raise no error.
TEST(CommandLine, Forms) {
  struct Case {
    std::vector<std::string> args;
    A want;
    std::string path, err;
  };
  const Case cases[] = {
      {{}, A::Run, "", ""},
      {{"-config", "a.toml"}, A::Run, "a.toml", ""},
      {{"--config", " b.toml "}, A::Run, " b.toml ", ""},  // used as given
      {{"-config=c.toml"}, A::Run, "c.toml", ""},
      {{"--config=d=e.toml"}, A::Run, "d=e.toml", ""},
      {{"-config="}, A::Run, "", ""},
      {{"-config", "-x"}, A::Run, "-x", ""},  // the value may look like an option
      {{"-config", "a", "-config", "b"}, A::Run, "b", ""},
      {{"-config", "a", "extra", "-bogus"}, A::Run, "a", ""},  // after a word, nothing counts
      {{"--", "-bogus"}, A::Run, "", ""},
      {{"-", "-bogus"}, A::Run, "", ""},
      {{"-h"}, A::Help, "", ""},
      {{"-help"}, A::Help, "", ""},
      {{"--help", "-bogus"}, A::Help, "", ""},
      {{"-version"}, A::Version, "", ""},
      {{"-config", "a", "--version", "-bogus"}, A::Version, "a", ""},
      {{"-dump-config"}, A::DumpConfig, "", ""},
      {{"--dump-config", "-version"}, A::DumpConfig, "", ""},  // the first one wins
      {{"-version=1"}, A::Fail, "", "flag takes no value: -version"},
      {{"-dump-config=x"}, A::Fail, "", "flag takes no value: -dump-config"},
      {{"-bogus"}, A::Fail, "", "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, A::Fail, "", "flag provided but not defined: -bogus"},
      {{"-config"}, A::Fail, "", "flag needs an argument: -config"},
      {{"---config"}, A::Fail, "", "bad flag syntax: ---config"},
      {{"-=x"}, A::Fail, "", "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    CommandLine cl = ParseCommandLine(c.args);
    std::string joined;
    // Brackets around each arg make blank or spaced values visible in a failure, for example
    // [--config][ b.toml ].
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(cl.Do, c.want) << joined;
    EXPECT_EQ(cl.ConfigPath, c.path) << joined;
    EXPECT_EQ(cl.Error, c.err) << joined;
  }
}

TEST(CommandLine, UsageNamesEveryFlag) {
  std::string u = Usage("duet");
  // The text must begin with the -config entry, so its place is fixed; the other flags only need
  // to appear somewhere, each on its own line.
  EXPECT_TRUE(u.starts_with("Usage of duet:\n  -config string\n    \tpath to duet TOML config\n")) << u;
  for (const char* flag : {"\n  -dump-config\n", "\n  -h, -help\n", "\n  -version\n"})
    EXPECT_NE(u.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace config
