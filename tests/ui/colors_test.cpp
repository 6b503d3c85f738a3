// Colours at every depth a terminal may have: whatever the theme, the cursor
// row, marks, the active pane and every text stay visible.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "common/scoped_env.h"
#include "fixture.h"
#include "tui/renderer.h"
#include "ui/layout.h"

using namespace uitest;

namespace {

// A reversed style swaps the two colours on screen, so the background actually seen is the
// foreground colour.
tui::Color shownBg(const tui::Style& st) { return st.reverse ? st.fg : st.bg; }

class ColorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // L is given a directory, a hidden file, files with several extensions and an executable
    // script, so different kinds of entry are drawn in the listing.
    L = env.Dir("L");
    R = env.Dir("R");
    env.Dir("L/alpha");
    env.File("L/.hidden");
    env.File("L/a.txt");
    env.File("L/conf.toml");
    env.File("L/pic.png");
    env.File("L/z.zip");
    env.File("R/one.txt");
    std::string run = env.File("L/run.sh", "#!/bin/sh\n");
    chmod(run.c_str(), 0755);
  }
  // Cursor on the hidden entry, the row above it marked.
  std::unique_ptr<ui::Model> Open(const std::string& themeName, tui::ColorProfile profile, Runner** runner) {
    // ShowHidden is needed because the cursor row the tests inspect is .hidden.
    auto c = Cfg(L, R);
    c.UI.Theme = themeName;
    c.Browser.ShowHidden = true;
    // After "j" leaves "..", "J" marks the cursor row and moves down, which gives the row order
    // checked below: "..", the marked row, then the cursor on .hidden. The caller owns *runner and
    // must delete it.
    auto m = MakeModel(c, "", profile);
    *runner = new Runner(*m, 120, 30);
    (*runner)->Key("j");
    (*runner)->Key("J");
    return m;
  }
  TempEnv env;
  std::string L, R;
};

// No cell with something written in it has its text in its own background.
void ExpectTextVisible(const tui::Buffer& s, const std::string& what) {
  // Blank cells and cells with the terminal's default foreground are skipped, because a default
  // colour has no value to compare with the background.
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) {
      const auto& cell = s.At(x, y);
      if (cell.text.view() == " " || cell.text.view().empty() || cell.style.fg.isDefault) continue;
      ASSERT_NE(cell.style.fg, cell.style.bg) << what << ": \"" << cell.text.str() << "\" at " << x << "," << y;
    }
}

// The Linux console shows a bright background (100-107) as its dim twin (40-47).
bool brightBackground(const tui::Color& c) {
  // Indexes 8 to 15 are the bright half of the 16-colour palette.
  for (int i = 8; i < 16; ++i)
    if (c == tui::Color::Indexed(i)) return true;
  return false;
}

TEST_F(ColorsTest, EveryThemeStaysReadableAtSixteenAnd256ColoursAndOnTheConsole) {
  // Three settings: 16 and 256 colours under xterm, and 16 colours with TERM=linux, which is the
  // console case.
  for (auto [profile, term] : {std::pair{tui::ColorProfile::Ansi16, "xterm"}, std::pair{tui::ColorProfile::Ansi256, "xterm"},
                               std::pair{tui::ColorProfile::Ansi16, "linux"}}) {
    testutil::ScopedEnv termEnv("TERM", term);
    const bool console = std::string(term) == "linux";
    for (const std::string& name : theme::Names()) {
      SCOPED_TRACE(name + (console ? " on the console" : profile == tui::ColorProfile::Ansi16 ? " at 16" : " at 256"));
      Runner* hp = nullptr;
      auto m = Open(name, profile, &hp);
      std::unique_ptr<Runner> h(hp);
      ASSERT_EQ(ui::selectedName(m->left()), ".hidden");
      const ui::Layout lay = ui::computeLayout(*m);
      // x and y0 are the first cell of the left pane's rows. Counting down from y0 the rows are
      // "..", the marked row, the cursor row, and a plain row.
      const int x = lay.left.rows.x, y0 = lay.left.rows.y;
      auto s = h->Screen();
      const tui::Style parent = s.At(x, y0).style, marked = s.At(x, y0 + 1).style,
                       cursor = s.At(x, y0 + 2).style, plain = s.At(x, y0 + 3).style;
      // The cursor must stand out by its background from the rows around it. Against the marked
      // row, a change of bold is enough instead, and marked and plain rows may differ by
      // underline.
      EXPECT_NE(shownBg(cursor), shownBg(parent));
      EXPECT_NE(shownBg(cursor), shownBg(plain));
      EXPECT_TRUE(shownBg(cursor) != shownBg(marked) || cursor.bold != marked.bold);
      EXPECT_TRUE(shownBg(marked) != shownBg(plain) || marked.underline != plain.underline);
      // The active pane: its border and its path line.
      const auto& activeBorder = s.At(lay.left.box.x, lay.left.box.y).style;
      const auto& passiveBorder = s.At(lay.right.box.x, lay.right.box.y).style;
      // Compares the top-left corner cells of the two pane boxes: colour or bold must tell the
      // active pane apart.
      EXPECT_TRUE(activeBorder.fg != passiveBorder.fg || activeBorder.bold != passiveBorder.bold);
      ExpectTextVisible(s, "browsing");
      if (console) {
        for (int y = 0; y < s.Height(); ++y)
          for (int x = 0; x < s.Width(); ++x)
            ASSERT_FALSE(brightBackground(s.At(x, y).style.bg)) << "a bright background at " << x << "," << y;
      }
      // The help overlay and a filter typed with "a" are each checked as well, so their text stays
      // readable too.
      h->Key("?");
      ExpectTextVisible(h->Screen(), "help");
      h->Key("esc");
      h->Key("/");
      h->Type("a");
      ExpectTextVisible(h->Screen(), "filter");
    }
  }
}

TEST_F(ColorsTest, NoColorDrawsWithTheTerminalsOwnColours) {
  Runner* hp = nullptr;
  auto m = Open("catppuccin-mocha", tui::ColorProfile::NoColor, &hp);
  std::unique_ptr<Runner> h(hp);
  const ui::Layout lay = ui::computeLayout(*m);
  auto s = h->Screen();
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) {
      // Under NoColor every cell keeps the terminal's default foreground and background.
      ASSERT_TRUE(s.At(x, y).style.fg.isDefault) << x << "," << y;
      ASSERT_TRUE(s.At(x, y).style.bg.isDefault) << x << "," << y;
    }
  const int x = lay.left.rows.x, y0 = lay.left.rows.y;
  EXPECT_FALSE(s.At(x, y0).style.reverse);
  EXPECT_TRUE(s.At(x, y0 + 1).style.reverse) << "marked";
  EXPECT_TRUE(s.At(x, y0 + 2).style.reverse) << "cursor";
  EXPECT_TRUE(s.At(x, y0 + 2).style.bold);
  // Row 1 holds each pane's path line, which must be bold in both panes.
  EXPECT_TRUE(s.At(lay.left.rows.x, 1).style.bold) << "path line";
  EXPECT_TRUE(s.At(lay.right.rows.x, 1).style.bold) << "passive path line";
  // A marked row under the cursor still differs from both.
  h->Key("k");
  s = h->Screen();
  const auto& both = s.At(x, y0 + 1).style;
  EXPECT_TRUE(both.reverse && both.underline && both.bold);

  // What goes to the terminal: attributes, never a colour.
  tui::Renderer r(tui::ColorProfile::NoColor);
  std::string bytes = r.Render(s);
  // Matches every SGR sequence in the rendered bytes; its parameters are then split on ';'.
  std::regex sgr("\x1b\\[([0-9;:]*)m");
  bool sawReverse = false;
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), sgr), end; it != end; ++it) {
    std::string params = (*it)[1];
    std::stringstream ps(params);
    for (std::string p; std::getline(ps, p, ';');) {
      if (p.empty()) continue;
      int n = std::stoi(p);
      // Rejects 30–38 and 40–48, which are colour codes including the extended-colour introducers
      // 38 and 48, and 90–107, the bright colours. 39 and 49 only restore the defaults. Parameter
      // 7, reverse video, must show up at least once.
      EXPECT_FALSE((n >= 30 && n <= 48 && n != 39) || (n >= 90 && n <= 107)) << "colour code " << n << " in " << params;
      if (n == 7) sawReverse = true;
    }
  }
  EXPECT_TRUE(sawReverse);
}

}  // namespace
