// View mode, text selection, the caret and visual modes, and copying.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/scoped_env.h"
#include "fixture.h"
#include "remote/crypto.h"
#include "tui/layout.h"
#include "ui/textview/textview.h"

namespace {

using namespace uitest;

class TextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    env.Dir("L/dir");
    env.File("L/text.txt", "foo.bar baz\nsecond line here\nab\n\nlast words end");
    bin = env.Dir("bin");
    // No clipboard program and no display: copies go out as the terminal escape.
    for (const auto& [k, v] : {std::pair<const char*, std::string>{"PATH", bin}, {"DISPLAY", ""},
                               {"WAYLAND_DISPLAY", ""}, {"TMUX", ""}})
      envs.push_back(std::make_unique<testutil::ScopedEnv>(k, v));
  }
  std::unique_ptr<ui::Model> Open(const std::string& name = "text.txt") {
    auto m = MakeModel(Cfg(L, R));
    auto& p = m->left();
    for (int i = 0; i < p.Count(); ++i)
      if (p.Entries.At(i).Name == name) p.Cursor = i;
    return m;
  }
  const ui::Caret& C(const ui::Model& m) { return *m.modes.caret(); }
  TempEnv env;
  std::string L, R, bin;
  std::vector<std::unique_ptr<testutil::ScopedEnv>> envs;
};

TEST_F(TextViewTest, ViewModeEnterAndLeave) {
  auto m = Open("dir");
  Runner r(*m, 100, 30);
  std::string log = CaptureLog([&] { r.Key("f3"); });
  EXPECT_EQ(m->status, "Select a file to view");
  EXPECT_NE(log.find("[SKIP] View: no valid selection (ok=true isParent=false isDir=true)"), std::string::npos) << log;
  m->left().Cursor = 0;  // ".."
  r.Key("f3");
  EXPECT_EQ(m->status, "Select a file to view");
  EXPECT_FALSE(m->viewMode());

  for (const char* leave : {"esc", "q", "f3"}) {
    for (bool info : {false, true}) {
      auto t = Open();
      Runner rt(*t, 100, 30);
      if (info) rt.Key("o");
      rt.Key("f3");
      ASSERT_TRUE(t->viewMode());
      EXPECT_EQ(t->status, "View mode: F3/Esc/q to close");
      EXPECT_TRUE(t->infoMode());
      EXPECT_TRUE(t->selectMode());
      EXPECT_FALSE(rt.MouseEnabled());
      // The whole screen is the plain text: no footer, no panes.
      EXPECT_NE(rt.Screen().RowText(0).find("VIEW text.txt"), std::string::npos) << rt.ScreenText();
      EXPECT_EQ(rt.Screen().RowText(1).rfind("foo.bar baz", 0), 0u) << rt.ScreenText();
      EXPECT_EQ(rt.Screen().RowText(29).find_first_not_of(' '), std::string::npos);
      rt.Key("j");  // scrolling only; the caret never moves in view mode
      rt.Key(leave);
      EXPECT_FALSE(t->viewMode()) << leave;
      EXPECT_EQ(t->infoMode(), info) << leave;
      EXPECT_FALSE(t->selectMode());
      EXPECT_TRUE(rt.MouseEnabled());
      EXPECT_EQ(t->status, "View mode: off");
    }
  }
}

// View mode moves by what it shows: a page is the rows on screen less two,
// Home and End go to the ends; the title row names the file.
TEST_F(TextViewTest, ViewModePagesByTheRowsShown) {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "row " + std::to_string(i) + "\n";
  env.File("L/rows.txt", text);
  auto m = Open("rows.txt");
  Runner r(*m, 80, 24);
  r.Key("f3");
  r.Advance(std::chrono::seconds(1));  // the moves pause: the whole text is read
  auto top = [&] { return r.Screen().RowText(1).substr(0, 8); };
  EXPECT_EQ(top(), "row 1   ");
  EXPECT_NE(r.Screen().RowText(0).find("VIEW rows.txt"), std::string::npos);
  EXPECT_NE(r.Screen().RowText(0).find("1–23 / 201"), std::string::npos) << r.Screen().RowText(0);
  r.Key("pgdown");  // 23 rows of text under the title: 21 lines on
  EXPECT_EQ(top(), "row 22  ");
  r.Key("end");
  EXPECT_EQ(r.Screen().RowText(23).substr(0, 8), "        ");  // the empty line after the last
  EXPECT_EQ(r.Screen().RowText(22).substr(0, 8), "row 200 ");
  r.Key("home");
  EXPECT_EQ(top(), "row 1   ");
}

// The caret never leaves the screen: unwrapped text scrolls sideways to it,
// wrapped text moves it over the rows drawn.
TEST_F(TextViewTest, CaretStaysInSightOnLongLines) {
  std::string longLine;
  for (int i = 0; i < 300; ++i) longLine += static_cast<char>('a' + i % 26);
  env.File("L/long.txt", longLine + "\nshort\n");
  for (bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "wrapped" : "unwrapped");
    auto c = Cfg(L, R);
    c.Preview.WrapText = wrap;
    auto m = MakeModel(c);
    auto& p = m->left();
    p.Cursor = ui::findByMatchKey(p.Entries, "long.txt");
    Runner r(*m, 80, 24);
    r.Key("o");
    r.Key("i");
    auto caretShown = [&] {
      const ui::Rect a = ui::computeLayout(*m).preview;
      auto s = r.Screen();
      for (int y = a.y; y < a.y + a.h; ++y)
        for (int x = a.x; x < a.x + a.w; ++x)
          if (s.At(x, y).style.bg == m->styles.c.Warning) return s.At(x, y).text.str();
      return std::string();
    };
    for (int i = 0; i < 120; ++i) r.Key("l");
    EXPECT_EQ(caretShown(), std::string(1, longLine[120]));
    const int w = m->previewModel().Width() - 2;
    r.Key("j");
    if (wrap) {
      EXPECT_EQ(C(*m).line, 0) << "down one drawn row of the same line";
      EXPECT_EQ(C(*m).col, 120 + w);
      EXPECT_EQ(caretShown(), std::string(1, longLine[static_cast<size_t>(120 + w)]));
      int presses = 0;
      while (C(*m).line == 0 && presses++ < 50) r.Key("j");
      EXPECT_EQ(C(*m).line, 1);
      EXPECT_EQ(caretShown(), " ") << "past the end of \"short\"";
      r.Key("k");
      EXPECT_EQ(C(*m).line, 0);
      EXPECT_EQ(C(*m).col, 299 / w * w + 5) << "the last row of the line, same place in the row";
      EXPECT_EQ(caretShown(), std::string(1, longLine[static_cast<size_t>(299 / w * w + 5)]));
    } else {
      EXPECT_EQ(C(*m).line, 1);
      EXPECT_EQ(caretShown(), " ") << "past the end of \"short\"";
      r.Key("k");
      EXPECT_EQ(caretShown(), std::string(1, longLine[5]));
    }
  }
}

TEST_F(TextViewTest, TextSelectionMode) {
  auto m = Open();
  Runner r(*m, 100, 30);
  r.Key("ctrl+t");
  EXPECT_EQ(m->status, "Text selection mode works only for text preview in info pane");
  r.Key("o");
  r.Key("ctrl+t");
  EXPECT_EQ(m->status, "Text selection mode: on");
  EXPECT_FALSE(r.MouseEnabled());
  EXPECT_EQ(r.Screen().RowText(0).rfind("foo.bar baz", 0), 0u);
  r.Key("i");
  EXPECT_EQ(m->status, "Disable Ctrl+T mouse selection first");
  r.Key("ctrl+t");
  EXPECT_EQ(m->status, "Text selection mode: off");
  EXPECT_TRUE(r.MouseEnabled());
}

TEST_F(TextViewTest, CaretRefusalsAndToggle) {
  auto m = Open();
  Runner r(*m, 100, 30);
  r.Key("i");
  EXPECT_EQ(m->status, "Caret mode works only for text preview in info pane");
  r.Key("o");
  std::string log = CaptureLog([&] { r.Key("i"); });
  EXPECT_NE(log.find("[TOGGLE] Caret mode: on (line=0 col=0)"), std::string::npos);
  EXPECT_EQ(m->status, "Caret mode: h/j/k/l move, v select, Esc exit");
  // Browsing keys do nothing while the caret is on.
  int cursor = m->left().Cursor;
  r.Key("tab");
  r.Key("f5");
  EXPECT_EQ(m->left().Cursor, cursor);
  EXPECT_EQ(m->active(), ui::PaneID::Left);
  r.Key("esc");
  EXPECT_EQ(m->status, "Caret mode: off");
  EXPECT_FALSE(m->cursorMode());
  EXPECT_TRUE(m->infoMode());
}

// Keys from the caret at (0,0) and where the caret ends.
TEST_F(TextViewTest, CaretMovesTable) {
  struct Case {
    std::vector<const char*> keys;
    int line, col;
  };
  // foo.bar baz / second line here / ab / (empty) / last words end
  std::vector<Case> cases = {
      {{"w"}, 0, 8},                        // the dot is a word character
      {{"w", "w"}, 1, 7},                   // past the line end: the next line's first word is skipped too
      {{"j", "j", "j", "j", "j", "j"}, 4, 0},  // stops at the last line
      {{"l", "l", "l", "l", "l", "l", "l", "l", "l", "l", "l", "l", "l"}, 0, 11},  // one past the last character
      {{"j", "l", "l", "l", "l", "l", "l", "l", "l", "l", "j"}, 2, 2},  // a shorter line pulls the column back
      {{"j", "j", "j", "j", "b"}, 2, 0},     // back to the last word of the previous non-empty line
      {{"b"}, 0, 0},
      {{"j", "j", "j", "j", "w", "w", "w"}, 4, 14},  // after the last word: the end of the last line
      {{"pgdown"}, 4, 0},
      {{"pgdown", "pgup"}, 0, 0},
  };
  for (const auto& c : cases) {
    auto m = Open();
    Runner r(*m, 100, 30);
    r.Key("o");
    r.Key("i");
    std::string seq;
    for (const char* k : c.keys) {
      r.Key(k);
      seq += std::string(k) + " ";
    }
    ASSERT_TRUE(m->cursorMode()) << seq;
    EXPECT_EQ(C(*m).line, c.line) << seq;
    EXPECT_EQ(C(*m).col, c.col) << seq;
  }
}

TEST_F(TextViewTest, SelectionBoundsAndCopy) {
  EXPECT_EQ(ui::normalizeSelection(2, 5, 2, 5).endCol, 6);
  auto b = ui::normalizeSelection(2, 5, 1, 3);
  EXPECT_EQ(b.startLine, 1);
  EXPECT_EQ(b.startCol, 3);
  EXPECT_EQ(b.endLine, 2);
  EXPECT_EQ(b.endCol, 6);
  EXPECT_EQ(ui::sliceRunes("привет", 2, 4), "ив");
  EXPECT_EQ(ui::sliceRunes("ab", 1, 99), "b");

  env.File("L/sel.txt", "line zero\n0123456789\nabcdefghij\n");
  auto m = Open("sel.txt");
  Runner r(*m, 100, 30);
  r.Key("o");
  r.Key("i");
  // From (2,5) back to (1,3): line 1 from character 3 to its end, line 2 up to and including character 5.
  for (const char* k : {"j", "j", "l", "l", "l", "l", "l"}) r.Key(k);
  std::string log = CaptureLog([&] { r.Key("v"); });
  EXPECT_NE(log.find("[TOGGLE] Visual mode: on (anchor=2 col=5)"), std::string::npos) << log;
  EXPECT_EQ(m->status, "Visual mode: h/j/k/l move, y copy, Esc exit");
  for (const char* k : {"k", "h", "h"}) r.Key(k);
  r.Key("y");
  EXPECT_EQ(m->status, "Copied selection");
  EXPECT_FALSE(m->visualMode());
  EXPECT_TRUE(m->cursorMode());
  EXPECT_NE(r.Written().find("\x1b]52;c;" + remote::crypto::Base64Encode("3456789\nabcdef") + "\a"), std::string::npos);
}

TEST_F(TextViewTest, YankLineNeedsTwoYs) {
  auto m = Open();
  Runner r(*m, 100, 30);
  r.Key("o");
  r.Key("i");
  r.Key("y");
  EXPECT_EQ(m->status, "Press y again to copy current line");
  r.Key("j");
  r.Key("y");
  EXPECT_EQ(r.Written(), "");  // y j y copies nothing
  EXPECT_EQ(m->status, "Press y again to copy current line");
  r.Key("y");
  EXPECT_EQ(m->status, "Copied current line");
  EXPECT_NE(r.Written().find("\x1b]52;c;" + remote::crypto::Base64Encode("second line here") + "\a"), std::string::npos);
  EXPECT_EQ(m->modes.yankFlashLine(), 1);
  // The flash is drawn, then gone 140 ms later.
  r.Advance(std::chrono::milliseconds(139));
  EXPECT_EQ(m->modes.yankFlashLine(), 1);
  r.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(m->modes.yankFlashLine(), -1);
}

TEST_F(TextViewTest, CaretRenderingGutterSelectionAndResets) {
  auto m = Open();
  Runner r(*m, 100, 30);
  r.Key("o");
  r.Key("i");
  r.Key("l");
  std::string out = m->renderTextCursorContent();
  auto lines = ui::splitPreviewLines(tui::StripAnsi(out));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "▶ foo.bar baz");
  EXPECT_EQ(lines[1], "  second line here");
  EXPECT_EQ(out.find("\x1b[0m"), std::string::npos);  // every reset keeps the panel's background
  EXPECT_NE(out.find("\x1b[39;22;23;24;59;48;2;"), std::string::npos);
  // The caret cell on screen: Warning behind the character at column 1.
  r.Key("v");
  r.Key("j");
  out = m->renderTextCursorContent();
  lines = ui::splitPreviewLines(tui::StripAnsi(out));
  EXPECT_EQ(lines[0], "│ foo.bar baz");
  EXPECT_EQ(lines[1], "▶ second line here");

  // A terminal without colours: turning the caret on works and resets stay as they are.
  auto plain = Open();
  Runner rp(*plain, 100, 30);
  ui::Styles s = plain->styles;
  s.c.Panel = tui::Color::Default();
  plain->styles = s;
  rp.Key("o");
  rp.Key("i");
  EXPECT_TRUE(plain->cursorMode());
  EXPECT_NE(plain->renderTextCursorContent().find("\x1b[0m"), std::string::npos);
}

TEST_F(TextViewTest, ClipboardProgramGetsTheTextOnItsInput) {
  std::string rec = env.Root() + "/recorded";
  std::string prog = bin + "/xclip";
  std::ofstream(prog) << "#!/bin/sh\necho \"$@\" > " << rec << ".args\ncat > " << rec << "\n";
  ::chmod(prog.c_str(), 0755);
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  EXPECT_TRUE(ui::copyTextToClipboard("two\nlines").has_value());
  std::ifstream in(rec);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "two\nlines");
  std::ifstream ia(rec + ".args");
  std::string args((std::istreambuf_iterator<char>(ia)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "-selection clipboard\n");
}

TEST(Clipboard, EscapeFormsAndLimit) {
  auto plain = ui::clipboardEscape("hi");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "\x1b]52;c;aGk=\a");
  auto both = ui::clipboardEscape("hi", ui::ClipboardRoute{true, true});
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, "\x1b]52;c;aGk=\a\x1bPtmux;\x1b\x1b]52;c;aGk=\a\x1b\\");
  EXPECT_EQ(*ui::clipboardEscape("", {}), "\x1b]52;c;\a");
  auto big = ui::clipboardEscape(std::string(80000, 'x'));
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("too large"), std::string::npos);
}

}  // namespace
