/*
 * Checks the theme catalogue through Names and Resolve: every listed name is unique, the default
 * comes first, and each resolves to a palette whose 34 roles are all upper-case #RRGGBB strings,
 * with no two names sharing one palette. Spot checks pin a few colours to their roles, and the
 * resolve rules cover lookup in other letter cases, which name the result reports, and the quoted,
 * escaped message for unknown names.
 */
#include "theme/theme.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace theme {
namespace {

TEST(Theme, EveryNameResolvesToFullPalette) {
  // Pointers to members let one loop read every colour role of each palette; the static_assert
  // below fails the build if an edit changes this list's length from 34.
  static constexpr std::string Palette::*kRoles[] = {
      &Palette::Background,
      &Palette::Panel,
      &Palette::PanelInactive,
      &Palette::PanelElevated,
      &Palette::StatusBar,
      &Palette::Footer,
      &Palette::Border,
      &Palette::BorderActive,
      &Palette::Text,
      &Palette::Muted,
      &Palette::Accent,
      &Palette::Info,
      &Palette::Success,
      &Palette::Selection,
      &Palette::Hover,
      &Palette::Marked,
      &Palette::Warning,
      &Palette::Danger,
      &Palette::ActivePath,
      &Palette::ConfirmButton,
      &Palette::CancelButton,
      &Palette::ProgressFill,
      &Palette::ProgressEmpty,
      &Palette::HelpNav,
      &Palette::HelpPanels,
      &Palette::HelpDialogs,
      &Palette::HelpMouse,
      &Palette::Folder,
      &Palette::TextFile,
      &Palette::ConfigFile,
      &Palette::ExecFile,
      &Palette::ImageFile,
      &Palette::BinaryFile,
      &Palette::FooterKey};
  static_assert(std::size(kRoles) == 34);
  // regex_match must match the whole string, so lower-case hex such as #11111b, a short #FFF or
  // trailing text fails the check.
  const std::regex colour("#[0-9A-F]{6}");
  ASSERT_EQ(Names().size(), 19u);
  EXPECT_EQ(Names().front(), DefaultName);
  std::set<std::string> seen;
  // Each palette's role strings are joined into one key; 19 distinct keys at the end mean no two
  // names resolve to identical colours.
  std::set<std::string> distinctPalettes;
  for (const auto& name : Names()) {
    EXPECT_TRUE(seen.insert(name).second) << name;
    auto p = Resolve(name);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->Name, name);
    std::string all;
    for (auto role : kRoles) {
      EXPECT_TRUE(std::regex_match(p.value().*role, colour)) << name << " " << p.value().*role;
      all += p.value().*role;
    }
    distinctPalettes.insert(all);
  }
  EXPECT_EQ(distinctPalettes.size(), 19u);
}

TEST(Theme, ColoursSitInTheirRoles) {
  auto mocha = Resolve("catppuccin-mocha");
  ASSERT_TRUE(mocha);
  EXPECT_EQ(mocha->Background, "#11111B");
  EXPECT_EQ(mocha->BorderActive, "#89B4FA");
  EXPECT_EQ(mocha->Selection, "#313244");
  EXPECT_EQ(mocha->Folder, "#89B4FA");
  EXPECT_EQ(mocha->FooterKey, "#89DCEB");
  auto vesper = Resolve("vesper");
  ASSERT_TRUE(vesper);
  EXPECT_EQ(vesper->ActivePath, "#8080FF");
  EXPECT_EQ(vesper->ExecFile, "#FF8040");
  EXPECT_EQ(vesper->HelpMouse, "#FF6080");
}

TEST(Theme, ResolveRules) {
  auto lower = Resolve("nord");
  auto caps = Resolve("NORD");
  auto title = Resolve("Nord");
  ASSERT_TRUE(lower && caps && title);
  // Other spellings of nord resolve to the same colours but report the name exactly as it was
  // passed in.
  EXPECT_EQ(caps->Name, "NORD");
  EXPECT_EQ(title->Name, "Nord");
  EXPECT_EQ(caps->Background, lower->Background);
  EXPECT_EQ(caps->FooterKey, lower->FooterKey);
  EXPECT_EQ(Resolve("Gruvbox-Dark")->Name, "Gruvbox-Dark");
  EXPECT_EQ(Resolve("Dracula")->Name, "dracula");  // others keep their own name

  // Names are matched as given: a leading space is not trimmed, and the message quotes the name
  // with an inner double quote escaped by a backslash.
  const std::pair<std::string, std::string> unknown[] = {
      {" nord", "unknown theme \" nord\""},
      {"", "unknown theme \"\""},
      {"no\"pe", "unknown theme \"no\\\"pe\""},
  };
  for (const auto& [name, msg] : unknown) {
    auto r = Resolve(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Message(), msg);
  }
}

}  // namespace
}  // namespace theme
