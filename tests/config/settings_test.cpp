/*
 * Checks the settings table against the defaults it describes. A dump of the defaults, written
 * under the fixture's work path and loaded back, must give Default() again. In that dump each
 * key's line has a '# ' line above it, and every line fits in 80 bytes. Each setting has a unique
 * name, a non-empty doc and a field that no other setting shares. Version() must be digits around
 * exactly two dots.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "config/version.h"
#include "env_fixture.h"

namespace config {
namespace {

class SettingsTest : public testenv::EnvTest {};

// A value unlike the default, of the setting's own type.
void change(const Setting& s, Config& c) {
  // s.Where holds a callable that returns a reference to the setting's field in c, and the type of
  // that reference picks the change: a bool flips, a string gains "x" and any number grows by one.
  std::visit(
      [&](auto field) {
        auto& v = field(c);
        using T = std::remove_reference_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) v = !v;
        else if constexpr (std::is_same_v<T, std::string>) v += "x";
        else v += 1;
      },
      s.Where);
}

TEST_F(SettingsTest, DumpLoadsBackAsTheDefaults) {
  std::string dump = DumpDefaults();
  write(work + "/dump.toml", dump);
  auto r = Load(work + "/dump.toml");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Cfg, Default());
  // Every key is written with its comment just above it, in lines that fit
  // an 80-column editor.
  for (const Setting& s : Settings()) {
    // The newlines on both ends make the match a whole line, so key b cannot match inside a line
    // for key ab.
    std::string line = "\n" + std::string(s.Key) + " = " + s.ValueText(Default()) + "\n";
    size_t at = dump.find(line);
    ASSERT_NE(at, std::string::npos) << s.Name();
    // at is the newline ending the line above the key, and searching back from at - 1 finds where
    // that line starts; if it is the dump's first line, rfind gives npos, and npos + 1 wraps to 0.
    size_t start = dump.rfind('\n', at - 1);
    EXPECT_EQ(dump.substr(start + 1, 2), "# ") << s.Name();
  }
  // Walks the dump line by line, measuring each line in bytes rather than columns, with its
  // newline left out; each must be at most 80.
  for (size_t at = 0, next; at < dump.size(); at = next + 1) {
    next = dump.find('\n', at);
    EXPECT_LE(next - at, 80u) << dump.substr(at, next - at);
  }
}

TEST_F(SettingsTest, EachKeyHasAFieldOfItsOwn) {
  auto settings = Settings();
  std::set<std::string> names;
  for (size_t i = 0; i < settings.size(); ++i) {
    EXPECT_TRUE(names.insert(settings[i].Name()).second) << settings[i].Name() << " twice";
    EXPECT_FALSE(settings[i].Doc.empty()) << settings[i].Name();
    Config c = Default();
    change(settings[i], c);
    EXPECT_NE(c, Default()) << settings[i].Name();
    // Two keys sharing a field would both change here.
    for (size_t j = 0; j < settings.size(); ++j)
      if (j != i)
        EXPECT_EQ(settings[j].ValueText(c), settings[j].ValueText(Default()))
            << settings[i].Name() << " also changes " << settings[j].Name();
  }
}

TEST(Version, IsThreeNumbers) {
  std::string v(Version());
  int dots = 0;
  for (char ch : v) {
    if (ch == '.') ++dots;
    else EXPECT_TRUE(ch >= '0' && ch <= '9') << v;
  }
  EXPECT_EQ(dots, 2) << v;
}

}  // namespace
}  // namespace config
