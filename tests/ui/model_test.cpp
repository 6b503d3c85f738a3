// The model driven through the headless runner: keys in, screen and state out.
#include <gtest/gtest.h>

#include "config/session.h"
#include "core/file.h"
#include "core/text.h"
#include "fixture.h"
#include "ui/chrome/help.h"
#include "ui/draw/modal.h"
#include "ui/draw/pane.h"

// Exercises the two-pane file browser model by building it over a temporary tree and feeding it
// key names through the headless runner. Each test then checks the model's state (paths, cursors,
// marks, status, dialogs, session and config files) and the cells it draws. The ModelTest fixture
// lays out L and R with a known mix of folders, a dot file and plain files, so the row indexes and
// counts used in the tests are fixed. PaneDrawTest reuses that tree for drawing checks, and the
// free tests call the help, column, modal and message code directly. Session tests quit one model
// so it writes its files under the environment's xdg directory, then build a second model from the
// same environment to read them back. The explicit instantiation compiles the headless runner
// template for ui::Msg in this translation unit.
template class tui::Headless<ui::Msg>;

namespace {

using namespace uitest;

// gtest builds a fresh fixture, and with it a fresh TempEnv, for every test.
class ModelTest : public ::testing::Test {
 protected:
  // The tree fixes L's listing as "..", alpha, beta, .hidden, a.txt, b.md, src_main.go, folders
  // first, so cursor 1 is alpha, 2 beta, 3 .hidden and 4 a.txt. Inside alpha, inner.txt is two
  // rows below "..", and in R, r1.txt is one row below "..".
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    env.Dir("L/alpha/deep");
    env.File("L/alpha/inner.txt");
    env.Dir("L/beta");
    env.File("L/.hidden");
    env.File("L/a.txt");
    env.File("L/b.md");
    env.File("L/src_main.go");
    env.File("R/r1.txt");
  }
  // Both overloads go through MakeModel from the fixture header; the form with no arguments starts
  // the left pane in L and the right pane in R.
  std::unique_ptr<ui::Model> Make(config::Config c) { return MakeModel(c); }
  std::unique_ptr<ui::Model> Make() { return Make(Cfg(L, R)); }
  // Gives the name of the entry under the pane's cursor, so checks stay readable when a filter
  // hides rows and indexes stop being contiguous.
  static std::string Sel(const ui::BrowserPane& p) { return ui::selectedName(p); }

  // L and R keep the paths that env.Dir returned; tests compare them directly with pane paths and
  // operation sources, so the model must report the same spelling.
  TempEnv env;
  std::string L, R;
};

// The configured directories and the left pane are used at start, and the status holds the icon
// mode message.
TEST_F(ModelTest, StartsInConfiguredDirectories) {
  auto m = Make();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->left().Path, L);
  EXPECT_EQ(m->right().Path, R);
  EXPECT_EQ(m->active(), ui::PaneID::Left);
  EXPECT_EQ(m->status, "Icon mode: ASCII");
  // "..", alpha/, beta/, .hidden, a.txt, b.md, src_main.go
  ASSERT_EQ(m->left().Count(), 7);
  EXPECT_EQ(m->left().Entries.At(1).Name, "alpha");
}

// The same path on both sides gives one listing object, compared by pointer, while different paths
// keep separate ones; the right pane still sees all seven rows with full paths.
TEST_F(ModelTest, PanesInTheSameDirectoryShareOneListing) {
  auto m = MakeModel(Cfg(L, L));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->left().Entries.SharedListing());
  EXPECT_EQ(m->left().Entries.SharedListing(), m->right().Entries.SharedListing());
  EXPECT_EQ(m->right().Count(), 7);
  EXPECT_EQ(m->right().Entries.At(1).Path, L + "/alpha");

  auto other = Make();
  ASSERT_TRUE(other);
  EXPECT_NE(other->left().Entries.SharedListing(), other->right().Entries.SharedListing());
}

// NewModel reports failure through its result: a missing start directory puts the bad path in the
// message, and an unknown theme gives the exact quoted message. The config is reset between the
// two cases, so only the theme is wrong in the second.
TEST_F(ModelTest, MissingStartDirectoryStopsTheStart) {
  auto c = Cfg(L + "/nope", R);
  auto m = ui::NewModel("", c);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().Message().find(L + "/nope"), std::string::npos);
  c = Cfg(L, R);
  c.UI.Theme = "no-such-theme";
  m = ui::NewModel("", c);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "unknown theme \"no-such-theme\"");
}

// Keys go to an open dialog first, then to an active filter, and only then to browsing, so the
// same "q" closes, types or quits depending on state.
TEST_F(ModelTest, RoutingOrderModalThenFilterThenBrowse) {
  auto m = Make();
  Runner h(*m, 120, 40);
  // An open dialog takes "q": it closes the help instead of quitting.
  h.Key("?");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Help);
  EXPECT_NE(h.ScreenText().find("Keyboard Help"), std::string::npos);
  h.Key("q");
  EXPECT_FALSE(h.Quitted());
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  EXPECT_EQ(m->status, "Help closed");
  // The filter takes "q" (and "j", "y") as text.
  h.Key("/");
  h.Type("qjy");
  EXPECT_FALSE(h.Quitted());
  EXPECT_EQ(m->filterQuery(), "qjy");
  h.Key("esc");
  EXPECT_EQ(m->status, "Filter cleared");
  EXPECT_EQ(m->filterQuery(), "");
  // Browsing: "q" quits.
  h.Key("q");
  EXPECT_TRUE(h.Quitted());
}

// Keys typed on a Cyrillic layout reach the same bindings as the Latin keys in their positions,
// while the filter keeps the letters exactly as typed.
TEST_F(ModelTest, CyrillicLayoutDrivesBindingsButNotTypedText) {
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("о");  // the "j" key
  EXPECT_EQ(m->left().Cursor, 1);
  h.Key("/");
  h.Type("ёж");
  EXPECT_EQ(m->filterQuery(), "ёж") << "names must be typeable in any layout";
  h.Key("enter");
  EXPECT_EQ(m->status, "Filter: ёж");
  // Esc clears the confirmed filter; "й" then reaches the quit binding from plain browsing.
  h.Key("esc");
  h.Key("й");  // the "q" key
  EXPECT_TRUE(h.Quitted());
}

// "A" matches four names regardless of case, and the screen shows the prompt with the query and
// the count in brackets, while b.md and .hidden disappear.
TEST_F(ModelTest, FilterNarrowsMovesAndCounts) {
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("/");
  EXPECT_EQ(m->status, "Filter: type to filter, Enter to confirm, Esc to clear");
  h.Type("A");
  // Any case matches: alpha/, beta/, a.txt, src_main.go; ".." stays but is not counted.
  EXPECT_EQ(m->filteredCount(m->left()), 4);
  std::string screen = h.ScreenText();
  EXPECT_NE(screen.find(" / A"), std::string::npos);
  EXPECT_NE(screen.find("(4)"), std::string::npos);
  EXPECT_EQ(screen.find("b.md"), std::string::npos);
  EXPECT_EQ(screen.find(".hidden"), std::string::npos);
  EXPECT_NE(screen.find("<- .."), std::string::npos);
  // Moving skips the rows the filter hides.
  h.Key("down");
  // Starting on "..", each down skips the rows the filter hides: alpha (1), beta (2), a.txt (4,
  // past .hidden), src_main.go (6, past b.md). A fifth down stays put.
  EXPECT_EQ(Sel(m->left()), "alpha");
  h.Key("down");
  EXPECT_EQ(Sel(m->left()), "beta");
  h.Key("down");
  EXPECT_EQ(Sel(m->left()), "a.txt");
  h.Key("down");
  EXPECT_EQ(Sel(m->left()), "src_main.go");
  h.Key("down");
  EXPECT_EQ(Sel(m->left()), "src_main.go");
  // A query that hides the cursor entry moves it to the next match below, else above.
  h.Type(".t");
  // Typing ".t" extends the query to "A.t", which only a.txt matches. src_main.go is hidden and
  // nothing matches below it, so the cursor goes up to a.txt.
  EXPECT_EQ(Sel(m->left()), "a.txt");
  h.Key("enter");
  EXPECT_FALSE(m->filterMode());
  EXPECT_EQ(m->filterQuery(), "A.t");
  EXPECT_EQ(m->status, "Filter: A.t");
  // Browsing keys work again and still respect the filter.
  h.Key("k");
  // After Enter the query stays but filter mode ends, so "k" moves instead of typing and lands on
  // "..", the only other visible row.
  EXPECT_EQ(Sel(m->left()), "..");
  // Esc on the filtered pane clears it.
  h.Key("esc");
  EXPECT_EQ(m->filterQuery(), "");
  EXPECT_EQ(m->status, "Filter cleared");
}

// The filter stays on the left pane. On the right, "j" reaches r1.txt and "J" marks it, so Esc
// there has no filter to clear and drops the right pane's marks, leaving the left query intact.
TEST_F(ModelTest, EscWithFilterOnPassivePaneClearsMarksInstead) {
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("/");
  h.Type("a");
  h.Key("enter");
  h.Key("tab");
  h.Key("j");
  h.Key("J");
  EXPECT_TRUE(m->right().HasMarks());
  h.Key("esc");
  EXPECT_EQ(m->filterQuery(), "a");
  EXPECT_FALSE(m->right().HasMarks());
  EXPECT_EQ(m->status, "Selection cleared");
}

// With no marks, the operation sources are just the entry under the cursor, so after "J" steps off
// ".." the source is alpha.
TEST_F(ModelTest, MarksRangesSourcesAndSwitch) {
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("J");  // on ".." nothing is marked, the cursor moves
  EXPECT_FALSE(m->left().HasMarks());
  EXPECT_TRUE(m->operationSources().size() == 1 && m->operationSources()[0] == L + "/alpha");
  h.Key("J");
  h.Key("J");  // alpha, beta marked; cursor on .hidden
  h.Key("K");  // unmarks... no: toggles .hidden, then moves up
  EXPECT_EQ(m->operationSources(), (std::vector<std::string>{L + "/alpha", L + "/beta", L + "/.hidden"}));
  // From beta, "K" unmarks it and moves up to alpha, leaving alpha and .hidden.
  h.Key("K");  // toggles beta off
  EXPECT_EQ(m->operationSources(), (std::vector<std::string>{L + "/alpha", L + "/.hidden"}));
  // Switching panes with Tab drops the left pane's marks. The right pane's cursor is on "..",
  // where "k" has nowhere to go.
  h.Key("tab");
  EXPECT_FALSE(m->left().HasMarks());
  EXPECT_EQ(m->active(), ui::PaneID::Right);
  EXPECT_EQ(m->status, "Active pane: RIGHT");
  h.Key("k");
  EXPECT_TRUE(m->operationSources().empty()) << "the parent entry is never a source";
}

// The session names the active pane as the file spells it, and the next
// start comes back to that pane.
TEST_F(ModelTest, SessionKeepsTheActivePane) {
  // Tab makes the right pane active before quitting. The session file's first line records it in
  // lower case, and a second model built from the same environment starts with the right pane
  // active.
  auto m = Make();
  ASSERT_TRUE(m);
  Runner h(*m, 120, 40);
  h.Key("tab");
  h.Key("q");
  ASSERT_TRUE(h.Quitted());
  auto path = config::DefaultSessionPath();
  ASSERT_TRUE(path);
  auto text = core::ReadFile(*path);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_TRUE(text->starts_with("active_pane = \"right\"\n")) << *text;
  auto again = Make();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->active(), ui::PaneID::Right);
}

TEST_F(ModelTest, PageMovesFollowBodyHeight) {
  std::string big = env.Dir("big");
  // 99 files, f100 to f198, plus ".." make 100 rows with indexes 0 to 99, with f100 at index 1.
  for (int i = 0; i < 99; ++i) env.File("big/f" + std::to_string(100 + i));
  auto m = Make(Cfg(big, R));
  Runner h(*m, 120, 21);  // body 20 rows, 16 visible, a page of 14
  // From row 0, a page of 14 lands on 14, still inside the 16 visible rows 0 to 15, so the offset
  // stays 0. The next page lands on 28, and the offset becomes 28 - 16 + 1 = 13, which keeps the
  // cursor on the last visible row.
  h.Key("pgdown");
  EXPECT_EQ(m->left().Cursor, 14);
  EXPECT_EQ(m->left().Offset, 0);
  h.Key("pgdown");
  EXPECT_EQ(m->left().Cursor, 28);
  EXPECT_EQ(m->left().Offset, 13);
  // Going back to 14 keeps offset 13, since row 14 is still inside the window 13 to 28. Screen row
  // 3, below the border, path and titles, then shows index 13, which is f112.
  h.Key("pgup");
  EXPECT_EQ(m->left().Cursor, 14);
  EXPECT_EQ(m->left().Offset, 13);
  // The first drawn row is the offset's entry.
  EXPECT_NE(h.Screen().RowText(3).find("f112"), std::string::npos);

  // End selects index 99, f198, and scrolls to offset 84 so it sits on the last visible screen
  // row, 3 + 15. Home returns to ".." and offset 0.
  h.Key("end");
  EXPECT_EQ(Sel(m->left()), "f198");
  EXPECT_EQ(m->left().Offset, 99 - 16 + 1);
  EXPECT_NE(h.Screen().RowText(3 + 15).find("f198"), std::string::npos);
  h.Key("home");
  EXPECT_EQ(Sel(m->left()), "..");
  EXPECT_EQ(m->left().Offset, 0);

  // Through a filter: the first and last shown rows.
  h.Key("/");
  // Names containing "5" run from f105 to f195, so End reaches f195, and one down from ".." skips
  // f100 to f104.
  h.Type("5");
  h.Key("enter");
  h.Key("end");
  EXPECT_EQ(Sel(m->left()), "f195");
  h.Key("home");
  EXPECT_EQ(Sel(m->left()), "..");
  h.Key("down");
  EXPECT_EQ(Sel(m->left()), "f105");
}

TEST_F(ModelTest, EnterParentAndHistory) {
  auto m = Make();
  Runner h(*m, 120, 40);
  // From L, "j" and Enter go into alpha, where "..", deep and inner.txt put inner.txt two rows
  // down. Backspace then goes up and lands the cursor on the folder just left.
  h.Key("j");
  h.Key("enter");
  EXPECT_EQ(m->left().Path, L + "/alpha");
  EXPECT_EQ(m->status, "Entered " + L + "/alpha");
  h.Key("j");
  h.Key("j");
  EXPECT_EQ(Sel(m->left()), "inner.txt");
  h.Key("backspace");
  EXPECT_EQ(m->left().Path, L);
  EXPECT_EQ(Sel(m->left()), "alpha");
  EXPECT_EQ(m->status, "Moved to " + L);
  // Coming back lands on the entry remembered for that directory.
  h.Key("right");
  EXPECT_EQ(Sel(m->left()), "inner.txt");
  // The three moves so far (into alpha, up to L, into alpha) leave back history L, alpha, L, taken
  // newest first.
  h.Key("alt+left");
  EXPECT_EQ(m->left().Path, L);
  EXPECT_EQ(m->status, "History back to " + L);
  h.Key("alt+left");
  EXPECT_EQ(m->left().Path, L + "/alpha");
  h.Key("alt+left");
  EXPECT_EQ(m->left().Path, L);
  // Each back step pushed the directory it left: forward retraces them.
  h.Key("alt+right");
  // Back steps put alpha, L and alpha on the forward stack, so forward gives alpha, then L, then
  // alpha, and the fourth forward finds it empty.
  EXPECT_EQ(m->left().Path, L + "/alpha");
  h.Key("alt+right");
  EXPECT_EQ(m->left().Path, L);
  EXPECT_EQ(m->status, "History forward to " + L);
  h.Key("alt+right");
  h.Key("alt+right");
  EXPECT_EQ(m->status, "No forward history");
  // Entering a directory forgets the forward stack.
  h.Key("alt+left");
  ASSERT_TRUE(m->left().HasFuture());
  // Backspace here is a fresh move, not a history step, so the forward entry left by alt+left is
  // dropped.
  h.Key("backspace");
  EXPECT_FALSE(m->left().HasFuture());
}

TEST_F(ModelTest, BackAtRootAndFailures) {
  // At "/" there is no parent: "left" changes neither the path nor the status, and history back
  // with nothing recorded reports that instead.
  auto m = Make(Cfg("/", R));
  Runner h(*m, 120, 40);
  m->status = "before";
  h.Key("left");
  EXPECT_EQ(m->left().Path, "/");
  EXPECT_EQ(m->status, "before");
  h.Key("alt+left");
  EXPECT_EQ(m->status, "No directory history");
}

TEST_F(ModelTest, EnterDirectoryThatVanished) {
  auto m = Make();
  Runner h(*m, 120, 40);
  std::filesystem::remove_all(L + "/beta");
  // Index 2 is beta, removed after the listing was read. Enter fails with a status naming the read
  // of that path, and the pane keeps its seven old rows.
  m->left().Cursor = 2;
  h.Key("enter");
  EXPECT_NE(m->status.find("read dir " + L + "/beta"), std::string::npos);
  EXPECT_EQ(m->left().Count(), 7) << "the old listing stays";
}

TEST_F(ModelTest, MirrorShowsActiveDirectoryInOtherPane) {
  auto m = Make();
  Runner h(*m, 120, 40);
  // Mirroring sets the passive pane's path to the active one's without recording any history
  // there.
  h.Key("p");
  EXPECT_EQ(m->right().Path, L);
  EXPECT_EQ(m->status, "Mirrored: " + L);
  EXPECT_FALSE(m->right().HasHistory());
}

TEST_F(ModelTest, TogglesHiddenAndSort) {
  auto m = Make();
  Runner h(*m, 120, 40);
  // Index 4 is a.txt. Hiding dot files removes .hidden at index 3, leaving six rows, and the
  // cursor follows a.txt to its new row.
  m->left().Cursor = 4;
  h.Key(".");
  EXPECT_EQ(m->status, "Show hidden: false");
  EXPECT_EQ(m->left().Count(), 6);
  EXPECT_EQ(Sel(m->left()), "a.txt") << "the cursor stays on its entry";
  EXPECT_EQ(h.ScreenText().find(".hidden"), std::string::npos);
  h.Key(".");
  EXPECT_EQ(m->status, "Show hidden: true");
  // Sort names match regardless of case: "Size" is followed by "created", which is written back in
  // lower case, and "extension" is followed by "name".
  m->cfg.Browser.Sort.By = "Size";
  h.Key("g");
  EXPECT_EQ(m->cfg.Browser.Sort.By, "created");
  EXPECT_EQ(m->status, "Sort: created");
  m->cfg.Browser.Sort.By = "extension";
  h.Key("g");
  EXPECT_EQ(m->status, "Sort: name");
}

TEST_F(ModelTest, ThemeSelectorPreviewRevertAndApply) {
  auto m = Make();
  Runner h(*m, 120, 40);
  // The selector opens on the configured catppuccin-mocha. "j" previews the next theme in the
  // palette only, leaving cfg unchanged, and Esc puts the old palette back.
  h.Key("t");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::ThemeSelect);
  EXPECT_NE(h.ScreenText().find("Select Theme"), std::string::npos);
  h.Key("j");
  EXPECT_EQ(m->palette.Name, "catppuccin-macchiato");
  EXPECT_EQ(m->cfg.UI.Theme, "catppuccin-mocha");
  h.Key("esc");
  EXPECT_EQ(m->palette.Name, "catppuccin-mocha");
  EXPECT_EQ(m->status, "Theme unchanged");

  // No config file exists until a theme is applied. "k" on the first row stays there, so two "j"
  // presses land on the third theme, lavender, and Enter applies it, writes the file under xdg and
  // records its path.
  std::string cfgFile = env.xdg + "/duet/duet.toml";
  ASSERT_FALSE(std::filesystem::exists(cfgFile));
  h.Key("t");
  h.Key("k");  // stays on the first name
  h.Key("j");
  h.Key("j");
  h.Key("enter");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  EXPECT_EQ(m->cfg.UI.Theme, "catppuccin-lavender");
  EXPECT_EQ(m->status, "Theme: catppuccin-lavender");
  EXPECT_EQ(m->configPath, cfgFile);
  auto text = core::ReadFile(cfgFile);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("catppuccin-lavender"), std::string::npos);
  // The screen now uses the new palette.
  EXPECT_EQ(h.Screen().At(0, 0).style.fg, tui::Color::Hex(m->palette.BorderActive));
}

// The capitalised name opens the selector on row 0, while the lower case one opens it on the row
// named "nord".
TEST_F(ModelTest, ThemeSelectorOpensOnConfiguredName) {
  auto c = Cfg(L, R);
  c.UI.Theme = "Nord";
  auto m = Make(c);
  Runner h(*m, 120, 40);
  h.Key("t");
  EXPECT_EQ(m->themeSelector()->cursor, 0);
  h.Key("q");
  c.UI.Theme = "nord";
  auto m2 = Make(c);
  Runner h2(*m2, 120, 40);
  h2.Key("t");
  EXPECT_EQ(m2->themeSelector()->names[static_cast<size_t>(m2->themeSelector()->cursor)], "nord");
}

TEST_F(ModelTest, ThemeSaveFailureKeepsTheme) {
  // The configuration directory is a file: saving cannot work.
  env.File("xdg/duet", "not a dir");
  auto m = Make();
  Runner h(*m, 120, 40);
  h.Key("t");
  h.Key("j");
  h.Key("enter");
  EXPECT_EQ(m->cfg.UI.Theme, "catppuccin-macchiato");
  EXPECT_EQ(m->status.rfind("Theme: catppuccin-macchiato (save failed: ", 0), 0u) << m->status;
}

TEST_F(ModelTest, SessionRestoresDirectoriesAndCursors) {
  {
    // The first model leaves the left pane in alpha on inner.txt and the right pane on r1.txt,
    // with the right pane active.
    auto m = Make();
    Runner h(*m, 120, 40);
    h.Key("j");
    h.Key("enter");  // left into alpha
    h.Key("j");
    h.Key("j");  // inner.txt
    h.Key("tab");
    h.Key("j");  // right on r1.txt
    h.Key("q");
    ASSERT_TRUE(h.Quitted());
  }
  ASSERT_TRUE(std::filesystem::exists(env.xdg + "/duet/session.toml"));
  // The second model restores both paths, both cursors and the active pane, and also the cursor
  // remembered for L.
  auto m = Make();
  EXPECT_EQ(m->left().Path, L + "/alpha");
  EXPECT_EQ(Sel(m->left()), "inner.txt");
  EXPECT_EQ(Sel(m->right()), "r1.txt");
  EXPECT_EQ(m->active(), ui::PaneID::Right);
  EXPECT_EQ(m->left().LoadCursor(L), "alpha");
}

TEST_F(ModelTest, SessionSkipsDeletedDirectory) {
  {
    auto m = Make();
    Runner h(*m, 120, 40);
    h.Key("j");
    h.Key("enter");
    h.Key("q");
  }
  // The saved left directory is removed before the restart, so the left pane opens at the
  // configured L instead.
  std::filesystem::remove_all(L + "/alpha");
  auto m = Make();
  EXPECT_EQ(m->left().Path, L);
}

// ---- layout ----

TEST_F(ModelTest, TooSmallScreens) {
  auto m = Make();
  // Screens 71 wide or 17 high are too small and get a warning that starts at column 2 of row 1,
  // below a blank row 0, in the warning colour.
  for (auto [w, hgt] : {std::pair{71, 40}, std::pair{100, 17}}) {
    Runner h(*m, w, hgt);
    auto s = h.Screen();
    EXPECT_EQ(s.RowText(0).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(s.RowText(1).find("Terminal is too small for duet."), 2u) << w << "x" << hgt;
    EXPECT_EQ(s.At(2, 1).style.fg, tui::Color::Hex(m->palette.Warning));
  }
  // 72 by 18 is large enough to draw the panes; "╭" is three bytes in UTF-8, hence substr(0, 3).
  Runner h(*m, 72, 18);
  EXPECT_EQ(h.ScreenText().find("too small"), std::string::npos);
  EXPECT_EQ(h.Screen().RowText(0).substr(0, 3), "╭");
}

TEST_F(ModelTest, WidthsAndGap) {
  struct Case {
    int gap, width, left, right;
  } cases[] = {{4, 72, 34, 34}, {0, 73, 36, 37}, {1, 72, 35, 36}, {1, 121, 60, 60}};
  for (const auto& c : cases) {
    auto cfg = Cfg(L, R);
    cfg.UI.PaneGap = c.gap;
    auto m = Make(cfg);
    Runner h(*m, c.width, 30);
    auto lw = m->layoutWidths();
    EXPECT_EQ(lw.left, c.left);
    EXPECT_EQ(lw.right, c.right);
    auto s = h.Screen();
    // Left pane's corners, then the gap, then the right pane reaching the edge.
    EXPECT_EQ(s.At(c.left - 1, 0).text, "╮") << c.width;
    EXPECT_EQ(s.At(c.left + c.gap, 0).text, "╭") << c.width;
    EXPECT_EQ(s.At(c.left + c.gap + c.right - 1, 0).text, "╮") << c.width;
    // The gap cells are filled with the panel background.
    if (c.gap > 0) {
      EXPECT_EQ(s.At(c.left, 5).style.bg, tui::Color::Hex(m->palette.Panel));
    }
    // The bottom border sits right above the footer.
    EXPECT_EQ(s.At(0, 28).text, "╰");
    // With the footer on row 29 of 30, the body takes rows 0 to 28.
    EXPECT_EQ(m->bodyHeight(), 29);
  }
}

TEST_F(ModelTest, FooterOffGivesTheBodyEveryRowAndStatusMovesToBorder) {
  auto cfg = Cfg(L, R);
  cfg.UI.ShowFooter = false;
  auto m = Make(cfg);
  Runner h(*m, 100, 20);
  // Without the footer, the body has all 20 rows and the status sits in the bottom border on row
  // 19.
  EXPECT_EQ(m->bodyHeight(), 20);
  auto s = h.Screen();
  EXPECT_EQ(s.At(0, 19).text, "╰");
  EXPECT_NE(s.RowText(19).find("Icon mode: ASCII"), std::string::npos);
  // The filter bar takes the last row instead of growing the screen.
  h.Key("/");
  s = h.Screen();
  EXPECT_EQ(s.Height(), 20);
  EXPECT_EQ(s.RowText(19).rfind(" / ", 0), 0u);
}

TEST_F(ModelTest, FooterHintsAndStatus) {
  auto m = Make();
  Runner h(*m, 200, 30);
  // At 200 columns the footer row starts with the hints and holds the status near its right end.
  // Key labels are bold in the key colour, and the footer background runs to column 199.
  std::string row = h.Screen().RowText(29);
  EXPECT_EQ(row.rfind(" F1/? help   F2/r rename   F3/v view   F4/a archive   F5/c copy", 0), 0u) << row;
  EXPECT_NE(row.find("F12/s ssh"), std::string::npos);
  EXPECT_NE(row.find("Icon mode: ASCII "), std::string::npos);
  auto s = h.Screen();
  EXPECT_EQ(s.At(1, 29).style.fg, tui::Color::Hex(m->palette.FooterKey));
  EXPECT_TRUE(s.At(1, 29).style.bold);
  EXPECT_EQ(s.At(199, 29).style.bg, tui::Color::Hex(m->palette.Footer));
  // A long status is cut, never pushed off the row.
  m->status = std::string(300, 'z');
  row = h.Screen().RowText(29);
  // The 300-character status is cut with an ellipsis instead of widening the row.
  EXPECT_NE(row.find("z…"), std::string::npos);

  // The status comes first; a cut takes its middle, so the cause stays.
  const std::string dir = env.Root() + "/some/rather/long/path/to/a/directory/noread";
  m->status = "read dir " + dir + ": open " + dir + ": permission denied";
  // For both footer settings at 80 by 24, the status row must keep the message's start, an
  // ellipsis, and the error's end.
  for (bool footer : {true, false}) {
    m->cfg.UI.ShowFooter = footer;
    h.Resize(80, 24);
    // At 80 columns the footer row is the keys': the status is in the active
    // pane's bottom border, as without a footer.
    row = h.Screen().RowText(footer ? 22 : 23);
    SCOPED_TRACE(row);
    EXPECT_NE(row.find("read dir /"), std::string::npos);
    EXPECT_NE(row.find("…"), std::string::npos);
    EXPECT_NE(row.find("permission denied"), std::string::npos);
  }
  m->cfg.UI.ShowFooter = true;
  // At 132 columns the footer row carries both the hints and the short status.
  h.Resize(132, 40);
  m->status = "Ready";
  row = h.Screen().RowText(39);
  EXPECT_EQ(row.rfind(" F1/? help   F2/r rename", 0), 0u) << row;
  EXPECT_NE(row.find("Ready "), std::string::npos) << "hints take what the status leaves";
}

// At 80 columns every function key shows, in mc's short form, from the key
// map: a rebound key shows its new number.
TEST_F(ModelTest, NarrowFooterShowsEveryFunctionKey) {
  auto m = Make();
  Runner h(*m, 80, 24);
  std::string row = h.Screen().RowText(23);
  // The row is padded with blanks to all 80 columns. In each label only the number is styled, so
  // column 1 ("1") is bold in the key colour and column 2 ("H") is not.
  EXPECT_EQ(row, " 1Help 2Ren 3View 4Arch 5Copy 6Move 7Mkdir 8Del 9Info 10Quit 11Unpack 12SSH     ");
  auto s = h.Screen();
  EXPECT_EQ(s.At(1, 23).style.fg, tui::Color::Hex(m->palette.FooterKey));
  EXPECT_TRUE(s.At(1, 23).style.bold);
  EXPECT_FALSE(s.At(2, 23).style.bold);
  EXPECT_NE(s.RowText(22).find("Icon mode: ASCII"), std::string::npos) << "the status, in the border";
  // Rebinding Copy changes the footer label with no rebuild of the model.
  m->keys.Copy.keys = {"f15", "c"};
  EXPECT_NE(h.Screen().RowText(23).find(" 15Copy "), std::string::npos);
  // A mode's badge comes first, so it is never cut away.
  m->left().Cursor = ui::findByMatchKey(m->left().Entries, "a.txt");
  h.Key("o");
  h.Key("ctrl+t");
  ASSERT_TRUE(m->selectMode());
  EXPECT_EQ(h.Screen().RowText(23).rfind(" SELECT TEXT MODE 1Help", 0), 0u) << h.Screen().RowText(23);
}

// ---- pane drawing ----

class PaneDrawTest : public ModelTest {};

TEST_F(PaneDrawTest, RowColoursAndBorders) {
  auto m = Make();
  Runner h(*m, 120, 30);
  // In the left pane, alpha and beta are marked by "J", .hidden is toggled by "K", and the cursor
  // is back on beta.
  h.Key("j");        // alpha
  h.Key("J");        // mark alpha, cursor on beta
  h.Key("J");        // mark beta, cursor on .hidden
  h.Key("K");        // unmark... toggles .hidden then up to beta
  const auto& p = m->palette;
  auto s = h.Screen();
  // Rows: 0 border, 1 path, 2 titles, 3 "..", 4 alpha, 5 beta (cursor, marked), 6 .hidden (marked)
  EXPECT_EQ(s.At(0, 0).style.fg, tui::Color::Hex(p.BorderActive));
  // Columns 60 and 61 belong to the passive right pane, shown with its own border and inactive
  // path colours.
  EXPECT_EQ(s.At(60, 0).style.fg, tui::Color::Hex(p.Border));
  // The active pane's path row uses the selection background, bold, in the active path colour. The
  // title row is muted, and "Name" starts at byte 3, after the three-byte border.
  EXPECT_EQ(s.At(1, 1).style.bg, tui::Color::Hex(p.Selection));
  EXPECT_EQ(s.At(61, 1).style.bg, tui::Color::Hex(p.PanelInactive));
  EXPECT_TRUE(s.At(1, 1).style.bold);
  EXPECT_EQ(s.At(1, 1).style.fg, tui::Color::Hex(p.ActivePath));
  EXPECT_EQ(s.At(1, 2).style.fg, tui::Color::Hex(p.Muted));
  EXPECT_EQ(s.RowText(2).substr(3, 4), "Name");
  // "..": parent, folder colour, plain row.
  EXPECT_EQ(s.At(1, 3).style.fg, tui::Color::Hex(p.Folder));
  EXPECT_EQ(s.At(1, 3).style.bg, tui::Color::Hex(p.Panel));
  // alpha: marked.
  EXPECT_EQ(s.At(1, 4).style.bg, tui::Color::Hex(p.Marked));
  EXPECT_EQ(s.At(1, 4).style.fg, tui::Color::Hex(p.Background));
  // beta: marked under the cursor keeps the marked background, bold.
  EXPECT_EQ(s.At(1, 5).style.bg, tui::Color::Hex(p.Marked));
  EXPECT_TRUE(s.At(1, 5).style.bold);
  // .hidden: marked (toggled by K); a.txt: hidden? no, text colour; the right pane shows no cursor.
  EXPECT_EQ(s.At(1, 7).style.fg, tui::Color::Hex(p.TextFile));
  EXPECT_EQ(s.At(61, 3).style.bg, tui::Color::Hex(p.Panel));
  EXPECT_FALSE(s.At(61, 3).style.bold);
  EXPECT_NE(s.RowText(4).find("[D] alpha/"), std::string::npos);
  // Esc clears the marks, so .hidden on row 6 shows its own muted colour.
  h.Key("esc");
  s = h.Screen();
  EXPECT_EQ(s.At(1, 6).style.fg, tui::Color::Hex(p.Muted)) << "hidden entries are muted";
}

TEST_F(PaneDrawTest, BorderSets) {
  struct Case {
    const char* setting;
    const char* tl;
    const char* h;
  } cases[] = {{"thick", "┏", "━"}, {"DOUBLE", "╔", "═"}, {"rounded", "╭", "─"}, {"bogus", "╭", "─"}};
  for (const auto& c : cases) {
    auto cfg = Cfg(L, R);
    cfg.UI.Border = c.setting;
    auto m = Make(cfg);
    Runner h(*m, 100, 20);
    auto s = h.Screen();
    EXPECT_EQ(s.At(0, 0).text, c.tl) << c.setting;
    EXPECT_EQ(s.At(1, 0).text, c.h) << c.setting;
  }
}

TEST_F(PaneDrawTest, ColumnsShrinkAtFortyCells) {
  auto cfg = Cfg(L, R);
  auto& cols = cfg.Browser.Columns;
  cols.Permissions = cols.Extension = cols.Size = cols.Created = cols.Modified = true;
  // With all five extra columns enabled at 38 cells, the name column shrinks to 4 so the others
  // keep their widths.
  auto built = ui::buildColumns(38, false, false, cfg);
  std::vector<int> widths;
  for (const auto& c : built) widths.push_back(c.Width);
  EXPECT_EQ(widths, (std::vector<int>{4, 9, 4, 6, 8, 8}));
  // Only the name column: it takes the whole width. The host list drops size and modified.
  cols.Permissions = cols.Extension = cols.Size = cols.Created = cols.Modified = false;
  // With no extra columns, the name column gets all 38 cells.
  EXPECT_EQ(ui::buildColumns(38, false, false, cfg)[0].Width, 38);
  cols.Size = cols.Modified = true;
  EXPECT_EQ(ui::buildColumns(38, false, true, cfg).size(), 1u);
  auto normal = ui::buildColumns(38, false, false, cfg);
  ASSERT_EQ(normal.size(), 3u);
  // With Size and Modified enabled, the name column gets 38 - 3 - 9 - 11 = 15.
  EXPECT_EQ(normal[0].Width, 38 - 3 - 9 - 11);

  // Drawn 40 cells wide, every row stays inside its border.
  cols.Permissions = cols.Extension = cols.Created = true;
  auto m = Make(cfg);
  // The pane is drawn directly from a PaneView at 40 by 12. Rows 1 to 10 must keep the right
  // border at column 39, and the title row shows "Name" followed by the next heading.
  ui::PaneView v{&m->left(), nullptr, 0, 0};
  auto b = ui::renderPane(40, 12, true, -1, false, v, m->cfg, m->styles);
  ASSERT_EQ(b.Width(), 40);
  for (int y = 1; y < 11; ++y) EXPECT_EQ(b.At(39, y).text, "│") << y;
  EXPECT_EQ(b.RowText(2).substr(3, 6), "Name P");
}

TEST_F(PaneDrawTest, UnsafeAndWideNamesKeepTheLayout) {
  // A name of twenty double-width characters, and one holding ESC, BEL and an invalid byte, must
  // not move the left pane's border off column 38. No cell may hold a byte below 0x20, and the
  // wide name still shows its start, cut with an ellipsis.
  env.File("L/漢字漢字漢字漢字漢字漢字漢字漢字漢字漢字.txt");
  env.File(std::string("L/bad\x1b[31mname\x07\xff.txt"));
  auto m = Make();
  Runner h(*m, 80, 20);
  auto s = h.Screen();
  for (int y = 1; y < 18; ++y) {
    EXPECT_EQ(s.At(38, y).text, "│") << "row " << y << ": " << s.RowText(y);
    for (int x = 0; x < 80; ++x) {
      std::string_view t = s.At(x, y).text;
      for (unsigned char c : t) EXPECT_GE(c, 0x20) << "raw control byte at " << x << "," << y;
    }
  }
  std::string text = h.ScreenText();
  EXPECT_NE(text.find("漢字漢字"), std::string::npos);
  EXPECT_NE(text.find("…"), std::string::npos);
}

TEST_F(PaneDrawTest, EmptyDirectoryAndFilteredView) {
  env.Dir("empty");
  auto m = Make(Cfg(env.Root() + "/empty", R));
  Runner h(*m, 100, 20);
  // An empty directory still lists "..": the text appears only when nothing is listed.
  EXPECT_EQ(h.ScreenText().find("Empty directory"), std::string::npos);
  ui::BrowserPane none;
  none.Path = "/x";
  ui::PaneView v{&none, nullptr, 0, 0};
  auto b = ui::renderPane(40, 10, true, -1, false, v, m->cfg, m->styles);
  EXPECT_EQ(b.RowText(4).find("Empty directory"), 4u);  // bytes: the border is three
  EXPECT_EQ(b.At(2, 4).style.fg, tui::Color::Hex(m->palette.Muted));
}

TEST_F(PaneDrawTest, ModalLinesAndOverlay) {
  auto m = Make();
  const auto& p = m->palette;
  const ui::Colors& c = m->styles.c;
  // Body lines of the form "Label: value" draw the label in the key colour and pad it, so "Items:
  // 3" becomes "Items:  3", with the value starting at column 8 in the text colour.
  auto body = ui::renderModalBodyLine("Items: 3", 30, c);
  EXPECT_EQ(body.RowText(0).rfind("Items:  3", 0), 0u);
  EXPECT_EQ(body.At(0, 0).style.fg, tui::Color::Hex(p.FooterKey));
  EXPECT_EQ(body.At(8, 0).style.fg, tui::Color::Hex(p.Text));
  // The 46-character path line wraps to two rows at width 30, and a line starting with two blanks
  // is drawn in the warning colour.
  auto wrapped = ui::renderModalBodyLine("Path: " + std::string(40, 'p'), 30, c);
  EXPECT_EQ(wrapped.Height(), 2);
  auto warn = ui::renderModalBodyLine("  Existing targets here", 30, c);
  EXPECT_EQ(warn.At(0, 0).style.fg, tui::Color::Hex(p.Warning));

  // "Enter" starts bold in the accent colour, and column 5, just after it, is muted. Column 22,
  // the "E" of "Esc", takes the cancel colour.
  auto hint = ui::renderModalNoteLine("Enter / y to confirm, Esc / n to cancel", 50, c);
  EXPECT_EQ(hint.At(0, 0).style.fg, tui::Color::Hex(p.Accent));
  EXPECT_TRUE(hint.At(0, 0).style.bold);
  EXPECT_EQ(hint.At(5, 0).style.fg, tui::Color::Hex(p.Muted));
  EXPECT_EQ(hint.At(22, 0).style.fg, tui::Color::Hex(p.CancelButton));
  // Text not in the hint form yields no tokens, yet the note line still draws it, starting in the
  // accent colour.
  EXPECT_FALSE(ui::renderModalHintTokens("Mode: trash  (D/d to change)", 50, c).has_value());
  auto split = ui::renderModalNoteLine("Mode: trash  (D/d to change)", 50, c);
  EXPECT_EQ(split.At(0, 0).style.fg, tui::Color::Hex(p.Accent));
  EXPECT_EQ(split.RowText(0).rfind("Mode: trash  (D/d", 0), 0u);

  // A 30 by 3 dialog on a 20 by 5 screen is centred to start on row 1, (5 - 3) / 2, and clipped at
  // the sides. Column 0 of row 1 takes the panel background, while row 0 is left untouched.
  tui::Buffer screen(20, 5);
  tui::Buffer dialog(30, 3, ui::sty(c.Text, c.Panel));
  ui::overlayCenter(screen, dialog);
  EXPECT_EQ(screen.At(0, 1).style.bg, tui::Color::Hex(p.Panel));
  EXPECT_NE(screen.At(0, 0).style.bg, tui::Color::Hex(p.Panel));
}

TEST_F(PaneDrawTest, HelpDialogDrawing) {
  auto m = Make();
  Runner h(*m, 120, 40);
  // F1 opens the same help as "?". The rows are found by searching for "Navigation", since the box
  // is centred vertically.
  h.Key("f1");
  EXPECT_EQ(m->status, "Help opened");
  auto s = h.Screen();
  std::string text = h.ScreenText();
  EXPECT_NE(text.find("╔"), std::string::npos);
  EXPECT_NE(text.find("Navigation"), std::string::npos);
  EXPECT_NE(text.find("move down"), std::string::npos);
  // The help is 96 wide at most: (120 - 96) / 2 = 12 columns to its left.
  int row = -1;
  for (int y = 0; y < 40; ++y)
    if (s.RowText(y).find("Navigation") != std::string::npos) row = y;
  ASSERT_GE(row, 0);
  // Column 12 holds the double border, column 15 the section heading in its colour, and the next
  // row the first item's key in the key colour.
  EXPECT_EQ(s.At(12, row).text, "║");
  EXPECT_EQ(s.At(15, row).style.fg, tui::Color::Hex(m->palette.HelpNav));
  EXPECT_EQ(s.At(15, row + 1).style.fg, tui::Color::Hex(m->palette.FooterKey));
  // Enter also closes the help.
  h.Key("enter");
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
}

// Every line of the help and every theme can be reached on the smallest
// screens, and the closing hint never leaves the screen.
TEST_F(PaneDrawTest, TallDialogsScrollOnSmallScreens) {
  // At both sizes the help opens on its first section, with the last item below the fold. Twelve
  // page-downs reach the end, where the bottom border sits on the screen's last row.
  for (auto [w, hgt] : {std::pair{72, 18}, std::pair{80, 24}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << hgt);
    auto m = Make();
    Runner h(*m, w, hgt);
    h.Key("?");
    std::string text = h.ScreenText();
    EXPECT_NE(text.find("Navigation"), std::string::npos);
    EXPECT_NE(text.find("Esc to close"), std::string::npos);
    const std::string last = "copy the info pane's path";
    EXPECT_EQ(text.find(last), std::string::npos);
    EXPECT_NE(h.Screen().RowText(0).find("╔"), std::string::npos) << "the box fills the height";
    for (int i = 0; i < 12; ++i) h.Key("pgdown");
    text = h.ScreenText();
    EXPECT_NE(text.find(last), std::string::npos) << text;
    EXPECT_NE(text.find("Esc to close"), std::string::npos);
    EXPECT_NE(h.Screen().RowText(hgt - 1).find("╚"), std::string::npos);
    // One step up hides the last item again; End and Home jump straight to either end.
    h.Key("up");
    EXPECT_EQ(h.ScreenText().find(last), std::string::npos);
    h.Key("end");
    EXPECT_NE(h.ScreenText().find(last), std::string::npos);
    h.Key("home");
    EXPECT_NE(h.ScreenText().find("Navigation"), std::string::npos);
    h.Key("esc");

    // The selector opens on the first theme, so n presses of "j" run one past the last and stay
    // there. Each step must keep the marked row and the cancel hint on screen, and n presses of
    // "k" return to the first theme.
    h.Key("t");
    const int n = static_cast<int>(theme::Names().size());
    for (int i = 0; i < n; ++i) {
      h.Key("j");
      text = h.ScreenText();
      ASSERT_NE(text.find("▸ " + m->palette.Name), std::string::npos) << m->palette.Name;
      ASSERT_NE(text.find("Esc cancel"), std::string::npos);
    }
    EXPECT_EQ(m->palette.Name, theme::Names().back());
    for (int i = 0; i < n; ++i) h.Key("k");
    EXPECT_NE(h.ScreenText().find("▸ " + theme::Names().front()), std::string::npos);
    h.Key("esc");
  }
}

// The help is written from the key map: every binding with keys is listed
// under its keys' labels, and a rebound key shows its new name.
TEST(HelpItems, EveryBindingIsListedWithItsKeys) {
  ui::KeyMap km = ui::DefaultKeyMap();
  // Holds pointers to every Binding member of the key map, so one loop can check each binding's
  // keys the same way.
  const ui::Binding ui::KeyMap::*all[] = {
      &ui::KeyMap::Help,     &ui::KeyMap::Visual,         &ui::KeyMap::Caret,      &ui::KeyMap::View,
      &ui::KeyMap::Rename,   &ui::KeyMap::Info,           &ui::KeyMap::Archive,    &ui::KeyMap::SelectText,
      &ui::KeyMap::ToggleHidden, &ui::KeyMap::CycleTheme, &ui::KeyMap::CycleSort,  &ui::KeyMap::SSH,
      &ui::KeyMap::Mirror,   &ui::KeyMap::Up,             &ui::KeyMap::Down,       &ui::KeyMap::SelectUp,
      &ui::KeyMap::SelectDown, &ui::KeyMap::PageUp,       &ui::KeyMap::PageDown,   &ui::KeyMap::Home,
      &ui::KeyMap::End,      &ui::KeyMap::Open,           &ui::KeyMap::Back,       &ui::KeyMap::Switch,
      &ui::KeyMap::Filter,   &ui::KeyMap::Refresh,        &ui::KeyMap::DirSize,    &ui::KeyMap::Copy,
      &ui::KeyMap::Move,     &ui::KeyMap::Mkdir,          &ui::KeyMap::Delete,     &ui::KeyMap::Unpack,
      &ui::KeyMap::Confirm,  &ui::KeyMap::Background,     &ui::KeyMap::ProgressCancel, &ui::KeyMap::Cancel,
      &ui::KeyMap::Quit,     &ui::KeyMap::HistoryBack,    &ui::KeyMap::HistoryForward, &ui::KeyMap::Redraw};
  const std::string body = ui::helpBody(km);
  // Each label must appear as an item line: a newline, two blanks, the label, then two blanks
  // before the words.
  for (auto b : all) {
    const std::string label = ui::bindingLabel((km.*b).keys);
    EXPECT_NE(body.find("\n  " + label + "  "), std::string::npos) << label << "\n" << body;
  }
  for (const char* section : {"Navigation\n", "\nDialogs and Transfers\n", "\nView and Panels\n", "\nMouse\n"})
    EXPECT_NE(body.find(section), std::string::npos) << section;
  EXPECT_NE(body.find("\n  F5 / c  copy to the other pane"), std::string::npos) << body;
  EXPECT_NE(body.find("\n  F8 / Del / x  "), std::string::npos);
  EXPECT_NE(body.find("\n  Ctrl+r  refresh both panes"), std::string::npos);
  EXPECT_NE(body.find("\n  Space  calculate"), std::string::npos);
  // Rebinding Copy changes the help text, with the new keys shown through their labels.
  km.Copy.keys = {"f15", "C"};
  EXPECT_NE(ui::helpBody(km).find("\n  F15 / C  copy to the other pane"), std::string::npos);
  // Each item splits into its keys and its words.
  for (const auto& line : core::Split(body, "\n"))
    if (line.starts_with("  ")) EXPECT_FALSE(ui::splitHelpItem(line).second.empty()) << line;
}

TEST(HelpItems, KeyLabels) {
  // Named keys and modifiers are capitalised, " " is spelled Space, pgdown and delete are
  // shortened, and single letters, Cyrillic included, are left as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"f5", "F5"},          {"ctrl+r", "Ctrl+r"},   {" ", "Space"},  {"pgdown", "PgDn"}, {"shift+up", "Shift+Up"},
      {"alt+left", "Alt+Left"}, {"K", "K"},          {"й", "й"},      {"delete", "Del"},  {"esc", "Esc"}};
  for (auto [name, label] : cases) EXPECT_EQ(ui::keyLabel(name), label) << name;
}

TEST(HelpItems, SplitAtFirstDoubleBlank) {
  // An item loses its two leading blanks and splits at the first double blank; with none, the
  // words come back empty.
  EXPECT_EQ(ui::splitHelpItem("  j / Down  move down"), (std::pair<std::string, std::string>{"j / Down", "move down"}));
  EXPECT_EQ(ui::splitHelpItem("  lonely"), (std::pair<std::string, std::string>{"lonely", ""}));
}

}  // namespace

namespace {

using namespace uitest;

TEST(ModelMessages, RedrawAndTaskErrors) {
  TempEnv env;
  auto m = MakeModel(Cfg(env.Dir("a"), env.Dir("b")));
  Runner h(*m, 100, 30);
  // ctrl+l asks the runner for one repaint each time, counted by Repaints, and it works over the
  // help without closing it.
  h.Key("ctrl+l");
  EXPECT_EQ(h.Repaints(), 1);
  h.Key("?");
  h.Key("ctrl+l");  // over a dialog too
  EXPECT_EQ(h.Repaints(), 2);
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Help);
  h.Key("esc");

  // A failed background task's error becomes the status and is also logged at ERROR level.
  std::string logged = CaptureLog([&] { h.Send(tui::TaskErrorMsg{core::Error("background task failed: boom")}); });
  EXPECT_EQ(m->status, "background task failed: boom");
  EXPECT_NE(logged.find("[ERROR] background task failed: boom"), std::string::npos);
}

TEST(ModelMessages, NoticeDismissalOnlyClosesANotice) {
  TempEnv env;
  auto m = MakeModel(Cfg(env.Dir("a"), env.Dir("b")));
  Runner h(*m, 100, 30);
  // With the help open, a dismissal does nothing, since only a notice is closed by it.
  h.Key("?");
  h.Send(ui::dismissNoticeMsg{});
  EXPECT_EQ(m->modalKind(), ui::ModalKind::Help);
  h.Key("esc");
  // The notice is put in place directly through the dialog field, and a second dismissal after it
  // is gone is ignored.
  m->dialog = ui::NoticeDialog{"Done", "", ""};
  h.Send(ui::dismissNoticeMsg{});
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
  h.Send(ui::dismissNoticeMsg{});  // late: nothing to close
  EXPECT_EQ(m->modalKind(), ui::ModalKind::None);
}

TEST(ModelMessages, StatusWithControlCharactersStaysOnItsRow) {
  TempEnv env;
  auto m = MakeModel(Cfg(env.Dir("a"), env.Dir("b")));
  Runner h(*m, 100, 30);
  // The status holds a newline, an escape sequence, a carriage return and an invalid byte. It must
  // not add rows or leave bytes below 0x20 on its row, which at 100 columns is row 28, the panes'
  // bottom border.
  m->status = "read dir /x\n\x1b[2Jbad\r\xff";
  auto s = h.Screen();
  EXPECT_EQ(s.Height(), 30);
  const int row = 28;  // below 120 columns the status is in the panes' bottom row
  EXPECT_NE(s.RowText(row).find("read dir /x"), std::string::npos);
  for (int x = 0; x < 100; ++x)
    for (unsigned char c : std::string_view(s.At(x, row).text)) EXPECT_GE(c, 0x20);
}

}  // namespace
