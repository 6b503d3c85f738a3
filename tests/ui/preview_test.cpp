// The preview pane and info mode: which preview is shown, the info toggles,
// directory sizes, the drawing, and remote previews against a real sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/scoped_env.h"
#include "fixture.h"
#include "remote/client.h"
#include "remote/sshd_fixture.h"
#include "tui/layout.h"
#include "ui/draw/textcut.h"
#include "ui/preview/preview.h"

namespace {

using namespace uitest;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = env.Dir("L");
    R = env.Dir("R");
    env.Dir("L/dir/sub");
    env.File("L/dir/one.txt", "12345");
    env.File("L/main.cpp", "int main() {\n  return 0;\n}\n");
    env.File("L/notes.txt", "alpha\nbeta\n");
  }
  // Puts the left cursor on the entry with that name.
  static void CursorTo(ui::Model& m, const std::string& name) {
    auto& p = m.left();
    for (int i = 0; i < p.Count(); ++i)
      if (p.Entries.At(i).Name == name) p.Cursor = i;
  }
  static ui::previewMsg Msg(const std::string& path, vfs::PreviewKind kind, const std::string& body = "b") {
    ui::previewMsg m;
    m.entryPath = path;
    m.preview.Kind = kind;
    m.preview.Title = path;
    m.preview.Body = m.preview.PlainBody = body;
    m.preview.Metadata.Path = path;
    return m;
  }
  TempEnv env;
  std::string L, R;
};

TEST_F(PreviewTest, OnlyThePreviewOfTheCursorEntryIsApplied) {
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "notes.txt");
  // Arrivals out of order: the entry the cursor left, then the cursor's own, then a late one again.
  r.Send(Msg(L + "/main.cpp", vfs::PreviewKind::Text, "late"));
  EXPECT_NE(m->previewData().Body, "late");
  r.Send(Msg(L + "/notes.txt", vfs::PreviewKind::Text, "mine"));
  EXPECT_EQ(m->previewData().Body, "mine");
  r.Send(Msg(L + "/main.cpp", vfs::PreviewKind::Text, "later"));
  EXPECT_EQ(m->previewData().Body, "mine");
  // A message for "nothing selected" belongs only to an empty pane.
  r.Send(Msg("", vfs::PreviewKind::Empty, "none"));
  EXPECT_EQ(m->previewData().Body, "mine");
}

// Typing a filter that hides the cursor entry moves the cursor, and the
// preview follows it to the entry now shown.
TEST_F(PreviewTest, FilterKeystrokeReloadsThePreview) {
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "main.cpp");
  r.Key("o");
  ASSERT_EQ(m->previewData().Metadata.Path, L + "/main.cpp");
  r.Key("/");
  r.Type("not");
  EXPECT_EQ(ui::selectedName(m->left()), "notes.txt");
  EXPECT_EQ(m->previewData().Metadata.Path, L + "/notes.txt");
}

TEST_F(PreviewTest, EmptyPaneShowsNothingSelected) {
  std::string empty = env.Dir("E");
  auto cfg = Cfg(empty, R);
  auto m = MakeModel(cfg);
  Runner r(*m, 100, 30);
  // The root has no "..": an empty directory elsewhere still has it, so clear the listing.
  m->left().Entries = ui::EntryList(std::vector<vfs::Entry>{});
  r.Send(tui::KeyMsg(tui::KeyFromName("o")));
  EXPECT_EQ(m->previewData().Title, "Nothing selected");
  EXPECT_EQ(m->previewData().Body, "No entry selected.");
}

TEST_F(PreviewTest, RealBuildsArriveAndTheLastMoveWins) {
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  for (int i = 0; i < 10; ++i) r.Key(i % 2 ? "k" : "j");
  r.Key("j");
  auto sel = m->left().Selected();
  ASSERT_TRUE(sel);
  EXPECT_EQ(m->previewData().Metadata.Path, sel->Path);
}

TEST_F(PreviewTest, InfoToggleAndClose) {
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "notes.txt");
  std::string log = CaptureLog([&] { r.Key("o"); });
  EXPECT_NE(log.find("[TOGGLE] Info mode: true (active=left)"), std::string::npos) << log;
  EXPECT_EQ(m->status, "Info mode: LEFT selection");
  EXPECT_TRUE(m->infoMode());
  EXPECT_EQ(m->previewData().Kind, vfs::PreviewKind::Text);
  EXPECT_EQ(m->copyPathText(), L + "/notes.txt");
  EXPECT_NE(r.ScreenText().find("PREVIEW"), std::string::npos);
  r.Key("o");
  EXPECT_EQ(m->status, "Info mode: off");
  EXPECT_FALSE(m->infoMode());

  r.Key("f9");
  log = CaptureLog([&] { r.Key("esc"); });
  EXPECT_NE(log.find("[KEY] Esc/q — close info pane"), std::string::npos);
  EXPECT_EQ(m->status, "Info pane closed");
  EXPECT_TRUE(m->copyPathText().empty());
  EXPECT_EQ(r.ScreenText().find("PREVIEW"), std::string::npos);

  // Closing while the terminal had the mouse gives it back to us.
  r.Key("o");
  r.Key("ctrl+t");
  EXPECT_FALSE(r.MouseEnabled());
  r.Key("esc");
  EXPECT_TRUE(r.MouseEnabled());
  EXPECT_FALSE(m->selectMode());
}

// Every way out of info mode ends it alike: the path it offered for copying
// is no longer offered.
TEST_F(PreviewTest, InfoModeEndsAlikeEveryWay) {
  const std::vector<std::pair<const char*, std::function<void(Runner&)>>> ways = {
      {"toggle", [](Runner& r) { r.Key("o"); }},
      {"cancel", [](Runner& r) { r.Key("esc"); }},
      {"right click on the preview",
       [](Runner& r) { r.Mouse(80, 10, tui::MouseAction::Press, tui::MouseButton::Right); }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    auto m = MakeModel(Cfg(L, R));
    Runner r(*m, 100, 30);
    CursorTo(*m, "notes.txt");
    r.Key("o");
    ASSERT_FALSE(m->copyPathText().empty());
    leave(r);
    EXPECT_FALSE(m->infoMode());
    EXPECT_TRUE(m->copyPathText().empty());
  }
}

TEST_F(PreviewTest, PictureEndsTheCaretAndTextSelection) {
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "notes.txt");
  r.Key("o");
  r.Key("i");
  ASSERT_TRUE(m->cursorMode());
  r.Send(Msg(L + "/notes.txt", vfs::PreviewKind::Image, ""));
  EXPECT_FALSE(m->cursorMode());
  EXPECT_EQ(m->status, "Text cursor mode: off");

  r.Send(Msg(L + "/notes.txt", vfs::PreviewKind::Text, "x"));
  r.Key("ctrl+t");
  ASSERT_FALSE(r.MouseEnabled());
  r.Send(Msg(L + "/notes.txt", vfs::PreviewKind::Binary, "x"));
  EXPECT_FALSE(m->selectMode());
  EXPECT_TRUE(r.MouseEnabled());
}

TEST_F(PreviewTest, CopyingTheShownPath) {
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  testutil::ScopedEnv path("PATH", env.Dir("emptybin")), display("DISPLAY", ""), wayland("WAYLAND_DISPLAY", ""),
      tmux("TMUX", "");
  CursorTo(*m, "notes.txt");
  r.Key("y");  // info mode off: nothing to copy
  EXPECT_EQ(r.Written(), "");
  r.Key("o");
  r.Key("Y");
  EXPECT_EQ(m->status, "Path copied: " + L + "/notes.txt");
  EXPECT_NE(r.Written().find("\x1b]52;c;"), std::string::npos);
}

TEST_F(PreviewTest, DirectorySizes) {
  auto cfg = Cfg(L, R);
  cfg.Behavior.CalculateDirSizeOnSpace = false;
  auto off = MakeModel(cfg);
  Runner r0(*off, 100, 30);
  r0.Key(" ");
  EXPECT_EQ(off->status, "Directory size on Space is disabled in config");

  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "notes.txt");
  r.Key(" ");
  EXPECT_EQ(m->status, "Select a directory first");
  CursorTo(*m, "..");
  r.Key(" ");
  EXPECT_EQ(m->status, "Select a directory first");

  CursorTo(*m, "dir");
  r.Key("o");
  std::string log = CaptureLog([&] { r.Key(" "); });
  EXPECT_NE(log.find("[ACTION] DirSize: path=" + L + "/dir pane=left"), std::string::npos) << log;
  EXPECT_NE(log.find("[EVENT] dirSizeMsg: path=" + L + "/dir size="), std::string::npos) << log;
  EXPECT_FALSE(m->busy);
  EXPECT_EQ(m->status.rfind("Directory size calculated: ", 0), 0u) << m->status;
  auto sel = m->left().Selected();
  ASSERT_TRUE(sel && sel->DirSizeKnown);
  // The preview was reloaded: its size line now shows the size.
  EXPECT_TRUE(m->previewData().Metadata.SizeKnown);
  r.Key(" ");
  EXPECT_EQ(m->status, "Directory size: " + vfs::HumanSize(sel->Size));

  ui::dirSizeMsg failed;
  failed.path = L + "/dir";
  failed.err = core::Error("walk /x: permission denied");
  m->busy = true;
  r.Send(failed);
  EXPECT_FALSE(m->busy);
  EXPECT_EQ(m->status, "Dir size failed: walk /x: permission denied");
}

// ---- drawing ----

ui::Styles TestStyles() {
  theme::Palette p = *theme::Resolve("catppuccin-mocha");
  return ui::ResolveStyles(p);
}

vfs::Preview TextPreview() {
  vfs::Preview p;
  p.Kind = vfs::PreviewKind::Text;
  p.Title = "notes.txt";
  p.Body = p.PlainBody = "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta";
  p.Metadata.Path = "/tmp/x/notes.txt";
  p.Metadata.Kind = "txt";
  p.Metadata.Size = 1234;
  p.Metadata.SizeKnown = true;
  p.Metadata.ModifiedAt = "2024-03-07 09:05";
  p.Metadata.Permissions = "-rw-r--r--";
  return p;
}

std::vector<std::string> Rows(const tui::Block& b) {
  std::vector<std::string> out;
  for (int y = 0; y < b.Height(); ++y) out.push_back(b.RowText(y));
  return out;
}

TEST(PreviewDraw, TextWithMetadataCellByCell) {
  config::Config cfg = config::Default();
  ui::Styles s = TestStyles();
  tui::Viewport vp;
  vp.SetContent(TextPreview().Body);
  tui::Block b = ui::renderPreviewPane(vp, 40, 16, false, TextPreview(), cfg, s);
  ASSERT_EQ(b.Width(), 40);
  ASSERT_EQ(b.Height(), 16);
  auto rows = Rows(b);
  const std::string blank38(38, ' ');
  std::string rule36;
  for (int i = 0; i < 36; ++i) rule36 += "─";
  std::string top = "╭";
  for (int i = 0; i < 38; ++i) top += "─";
  top += "╮";
  EXPECT_EQ(rows[0], top);
  EXPECT_EQ(rows[1].rfind("│ PREVIEW ", 0), 0u);
  EXPECT_NE(rows[1].find(" notes.txt"), std::string::npos);
  EXPECT_EQ(rows[2], "│ kind: txt         modified: 2024-…   │");
  EXPECT_EQ(rows[3], "│ size: 1.2 KB      mode: -rw-r--r--   │");
  EXPECT_EQ(rows[4], "│ created: n/a                         │");
  EXPECT_EQ(rows[5], "│" + blank38 + "│");
  EXPECT_EQ(rows[6], "│ path: /tmp/x/notes.txt \U0001F4CB" + std::string(12, ' ') + "│");
  EXPECT_EQ(rows[7], "│" + blank38 + "│");  // one rule under the details, not two
  EXPECT_EQ(rows[8], "│" + rule36 + "  │");
  EXPECT_EQ(rows[9], "│ alpha                                │");
  EXPECT_EQ(rows[12], "│ delta                                │");
  EXPECT_EQ(rows[13], "│" + blank38 + "│");  // the viewport shows B-3 lines
  EXPECT_EQ(rows[15].rfind("╰", 0), 0u);
  // Colours: the border is the active border, the title bar is Info with the background colour as text.
  EXPECT_EQ(b.At(0, 0).style.fg, s.c.BorderActive);
  EXPECT_EQ(b.At(2, 1).style.bg, s.c.Info);
  EXPECT_EQ(b.At(2, 1).style.fg, s.c.Background);
  EXPECT_TRUE(b.At(2, 1).style.bold);
  EXPECT_EQ(b.At(2, 2).style.bg, s.c.PanelElevated);
  EXPECT_EQ(b.At(2, 2).style.fg, s.c.Muted);
  EXPECT_EQ(b.At(21, 2).style.fg, s.c.Text);
  EXPECT_EQ(b.At(2, 9).style.bg, s.c.Panel);
}

// At 80 columns each detail is cut inside its own column, a gap before the next.
TEST(PreviewDraw, NarrowDetailsKeepAGapBetweenColumns) {
  config::Config cfg = config::Default();
  vfs::Preview pv = TextPreview();
  pv.Metadata.CreatedAt = "2026-12-01 10:00";
  pv.Metadata.PageCount = "2";
  tui::Block b = ui::renderPreviewPane(tui::Viewport(), 40, 20, false, pv, cfg, TestStyles());
  auto rows = Rows(b);
  const auto created = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.find("created:") != r.npos; });
  ASSERT_NE(created, rows.end());
  EXPECT_NE(created->find("created: 2026-12… "), std::string::npos) << *created;
}

TEST(PreviewDraw, WithoutMetadataTheContentFollowsTheTitle) {
  config::Config cfg = config::Default();
  cfg.Preview.ShowMetadata = false;
  ui::Styles s = TestStyles();
  tui::Viewport vp;
  vp.SetContent(TextPreview().Body);
  tui::Block b = ui::renderPreviewPane(vp, 60, 12, true, TextPreview(), cfg, s);
  auto rows = Rows(b);
  ASSERT_EQ(rows.size(), 12u);
  std::string rule56;
  for (int i = 0; i < 56; ++i) rule56 += "─";
  EXPECT_EQ(rows[2], "│" + rule56 + "  │");
  EXPECT_EQ(rows[3], "│ alpha" + std::string(52, ' ') + "│");
  // h=10, B=9: six lines fit in B-3 rows.
  EXPECT_EQ(rows[8], "│ zeta" + std::string(53, ' ') + "│");
  EXPECT_EQ(rows[10], "│" + std::string(58, ' ') + "│");
}

TEST(PreviewDraw, DirectoryRowsAsInAPaneWithoutACursorRow) {
  config::Config cfg = config::Default();
  ui::Styles s = TestStyles();
  vfs::Preview p;
  p.Kind = vfs::PreviewKind::Directory;
  p.Title = "dir/";
  p.Metadata.Path = "/d";
  vfs::Entry parent;
  parent.Name = "..";
  parent.IsDir = parent.IsParent = true;
  vfs::Entry f;
  f.Name = "file.txt";
  f.Extension = "txt";
  f.Size = 2048;
  p.Entries = {parent, f};
  for (int width : {60, 90}) {
    tui::Block b = ui::renderPreviewPane(tui::Viewport(), width, 20, false, p, cfg, s);
    auto rows = Rows(b);
    // Title, 6 metadata rows, then the column titles and the rows.
    EXPECT_NE(rows[8].find("Name"), std::string::npos) << rows[8];
    EXPECT_NE(rows[8].find("Size"), std::string::npos);
    EXPECT_NE(rows[9].find(".."), std::string::npos);
    EXPECT_NE(rows[10].find("file.txt"), std::string::npos);
    EXPECT_NE(rows[10].find("2.0 KB"), std::string::npos);
    for (int x = 1; x < width - 1; ++x) {
      EXPECT_NE(b.At(x, 9).style.bg, s.c.Selection);
      EXPECT_NE(b.At(x, 10).style.bg, s.c.Selection);
    }
  }
}

TEST(PreviewDraw, MetadataLinesByKind) {
  ui::Styles s = TestStyles();
  struct Case {
    const char* name;
    vfs::Metadata md;
    std::vector<std::string> right;  // the right column after modified and mode
  };
  vfs::Metadata img;
  img.ImageFormat = "png";
  img.ImageSize = "10x20";
  vfs::Metadata audio;
  audio.Duration = "4:05";
  audio.Bitrate = "320 kbps";
  audio.AudioCodec = "mp3";
  audio.SampleRate = "44100 Hz";
  audio.Channels = "stereo";
  vfs::Metadata video;
  video.Duration = "1:02:05";
  video.VideoCodec = "h264";
  video.Dimensions = "640x480";
  vfs::Metadata pdf;
  pdf.PageCount = "12";
  std::vector<Case> cases = {
      {"text", vfs::Metadata{}, {}},
      {"image", img, {"image: png 10x20"}},
      {"audio", audio, {"duration: 4:05", "bitrate: 320 kbps", "audio: mp3", "rate: 44100 Hz", "channels: stereo"}},
      {"video", video, {"duration: 1:02:05", "video: h264", "resolution: 640x480"}},
      {"pdf", pdf, {"pages: 12"}},
  };
  for (const auto& c : cases) {
    tui::Block b = ui::renderMetadata(80, false, c.md, s);
    const int R = std::max(static_cast<int>(c.right.size()) + 2, 3);
    ASSERT_EQ(b.Height(), R + 3) << c.name;
    // G = 76 > 37: the left column is 38 wide.
    EXPECT_EQ(b.RowText(0).substr(0, 1 + 38), " " + ui::padRight("kind: n/a", 38)) << c.name;
    EXPECT_EQ(b.RowText(1).substr(1, 17), "size: press Space") << c.name;
    EXPECT_NE(b.RowText(0).find("modified: n/a"), std::string::npos) << c.name;
    EXPECT_NE(b.RowText(1).find("mode: n/a"), std::string::npos) << c.name;
    for (size_t i = 0; i < c.right.size(); ++i)
      EXPECT_EQ(b.RowText(static_cast<int>(i) + 2).substr(39, c.right[i].size()), c.right[i]) << c.name;
    EXPECT_EQ(b.RowText(R + 1).rfind(" path: n/a", 0), std::string::npos);  // the path is shown as is
  }
}

TEST(PreviewText, ControlCharactersBecomeVisible) {
  EXPECT_EQ(ui::visibleControls("a\x1b[41mb\tc\n"), "a\u241b[41mb\tc\n");
  EXPECT_EQ(ui::visibleControls("x\r\ny\rz\x7f\xc2\x9b"), "x\r\ny\u240dz\u2421\uFFFD");
  EXPECT_EQ(ui::visibleControls("bad\xff"), "bad\uFFFD");
  EXPECT_FALSE(ui::hasControls("plain\ttext\r\n"));
  EXPECT_TRUE(ui::hasControls("\x07"));
}

TEST_F(PreviewTest, AFileFullOfEscapesIsShownAsText) {
  // Few enough control bytes among the text that the file still counts as text.
  env.File("L/evil.txt", "red\x1b[41mALERT\x1b[7m inverse\x1b]0;title\a\x1b[2J\xc2\x9b" "31m end\n" +
                             std::string(200, 'x') + "\n");
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "evil.txt");
  r.Key("o");
  const vfs::Preview& p = m->previewData();
  ASSERT_EQ(p.Kind, vfs::PreviewKind::Text);
  EXPECT_EQ(p.PlainBody.find('\x1b'), std::string::npos);
  EXPECT_EQ(tui::StripAnsi(p.Body), p.PlainBody);
  tui::Block screen = r.Screen();
  for (int y = 0; y < screen.Height(); ++y)
    for (int x = 0; x < screen.Width(); ++x) EXPECT_NE(screen.At(x, y).style.bg, tui::Color::Hex("#800000"));
  EXPECT_NE(r.ScreenText().find("red\u241b[41mALERT"), std::string::npos);
  // In view mode and text-selection mode alike.
  r.Key("f3");
  EXPECT_NE(r.ScreenText().find("red\u241b[41mALERT"), std::string::npos);
}

TEST_F(PreviewTest, ALongTextIsShownTopFirstThenFinished) {
  std::string code;
  for (int i = 0; i < 300; ++i) code += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  env.File("L/long.cpp", code);
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "long.cpp");
  r.Key("o");
  // The top is shown; the rest waits for the moves to pause, on the runner's clock.
  EXPECT_TRUE(m->previewData().Unfinished);
  r.Advance(std::chrono::seconds(1));
  // The top and then the rest arrived: the same text as one whole build
  // (built off this thread, as the program builds them).
  vfs::PreviewOptions o;
  o.ThemeName = m->cfg.UI.Theme;
  vfs::Preview whole;
  std::thread([&] { whole = vfs::BuildPreview(*m->left().Selected(), o); }).join();
  EXPECT_FALSE(m->previewData().Unfinished);
  EXPECT_EQ(m->previewData().Body, whole.Body);

  // The rest is asked for only while the top still belongs to the cursor entry.
  int finished = 0;
  auto top = [&](const std::string& path, const std::string& body) {
    ui::previewMsg t = Msg(path, vfs::PreviewKind::Text, body);
    t.preview.Unfinished = true;
    t.finish = [&finished, t] {
      ++finished;
      ui::previewMsg rest = t;
      rest.finish = nullptr;
      rest.preview.Unfinished = false;
      rest.preview.Body += " finished";
      return rest;
    };
    return t;
  };
  r.Send(top(L + "/main.cpp", "elsewhere"));
  EXPECT_EQ(finished, 0);
  r.Send(top(L + "/long.cpp", "mine"));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(m->previewData().Body, "mine finished");
}

TEST(PreviewScheduler, WaitsFollowTheBuildsAndTheMoves) {
  using ui::PreviewScheduler;
  using std::chrono::milliseconds;
  struct Case {
    int whole, shown, gap;  // ms
    int settle, topQuiet;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 10},        // nothing learned yet
      {20, 4, 0, 18, 10},      // half a build less than the build: no moves seen
      {20, 4, 33, 41, 41},     // a held key: past its gap
      {100, 10, 33, 95, 41},   // long builds: about a build
      {900, 10, 33, 150, 41},  // never past the longest settle
      {20, 4, 200, 150, 100},  // slow moves: capped both ways
  };
  for (const Case& c : cases) {
    auto settle = PreviewScheduler::SettleWait(milliseconds(c.whole), milliseconds(c.shown), milliseconds(c.gap));
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(settle).count(), c.settle) << c.whole << "/" << c.gap;
    auto quiet = PreviewScheduler::TopQuiet(milliseconds(c.gap));
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(quiet).count(), c.topQuiet) << c.gap;
  }
}

TEST(PreviewScheduler, SupersededBuildsAreSkippedAndAtMostTwoRun) {
  ui::PreviewScheduler s;
  auto first = s.Request();
  EXPECT_FALSE(ui::PreviewScheduler::InRun(first));
  auto second = s.Request();  // right after: a run of moves
  EXPECT_TRUE(ui::PreviewScheduler::InRun(second));
  EXPECT_FALSE(s.Begin(first));  // superseded before it began
  EXPECT_TRUE(ui::PreviewScheduler::Token(first).Cancelled());
  ASSERT_TRUE(s.Begin(second));
  auto third = s.Request();
  ASSERT_TRUE(s.Begin(third));  // the superseded second still runs beside it
  auto fourth = s.Request();
  std::atomic<bool> began{false};
  std::thread t([&] { began = s.Begin(fourth); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(began);  // two run already
  s.End(second, {}, ui::PreviewScheduler::Part::Whole);
  t.join();
  EXPECT_TRUE(began);
  s.End(third, {}, ui::PreviewScheduler::Part::Whole);
  s.End(fourth, {}, ui::PreviewScheduler::Part::Whole);
}

TEST_F(PreviewTest, ARunOfMovesEndsOnTheWholeColouredPreview) {
  std::string code;
  for (int i = 0; i < 300; ++i) code += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (char c = 'a'; c <= 'f'; ++c) env.File(std::string("L/") + c + ".cpp", code);
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "a.cpp");
  r.Key("o");
  // Moves as fast as a held key, without waiting for their previews.
  r.SetAwaitBackground(false);
  for (int i = 0; i < 5; ++i) r.Key("j");
  r.SetAwaitBackground(true);
  r.WaitIdle();
  // The moves pause: the last file is coloured, its top and then its rest.
  r.Advance(std::chrono::seconds(1));
  ASSERT_EQ(m->left().Selected()->Name, "f.cpp");
  vfs::PreviewOptions o;
  o.ThemeName = m->cfg.UI.Theme;
  vfs::Preview whole;
  std::thread([&] { whole = vfs::BuildPreview(*m->left().Selected(), o); }).join();
  EXPECT_EQ(m->previewData().Metadata.Path, L + "/f.cpp");
  EXPECT_FALSE(m->previewData().Unfinished);
  EXPECT_EQ(m->previewData().Body, whole.Body);
}

TEST_F(PreviewTest, WrappingKeepsEscapesWithTheTextAndCountsCells) {
  auto cfg = Cfg(L, R);
  cfg.Preview.WrapText = true;
  auto m = MakeModel(cfg);
  Runner r(*m, 100, 30);
  CursorTo(*m, "notes.txt");
  r.Key("o");
  const int w = m->previewModel().Width();
  ASSERT_GT(w, 4);
  const std::string a(static_cast<size_t>(w), 'a'), red = "\x1b[31m", off = "\x1b[0m";
  std::string wide;
  for (int i = 0; i < w / 2; ++i) wide += "\u754c";
  const struct {
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {a, {a}},                                              // exactly the width
      {a + "b", {a, "b"}},                                   // one more
      {red + a + off, {red + a + off}},                      // escapes take no cells
      {red + a + off + "b", {red + a + off, "b"}},           // they stay before the break
      {wide + "\u754c", {wide, "\u754c"}},                   // two cells each
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    r.Send(Msg(L + "/notes.txt", vfs::PreviewKind::Text, cases[i].body));
    EXPECT_EQ(m->previewModel().VisibleLines(), cases[i].lines) << i;
  }
  // Two-byte characters: more bytes than the width, yet one row.
  std::string accents;
  for (int i = 0; i < w; ++i) accents += "\u00e9";
  r.Send(Msg(L + "/notes.txt", vfs::PreviewKind::Text, accents));
  EXPECT_EQ(m->previewModel().VisibleLines(), std::vector<std::string>{accents});
}

// Wrapped text: every character of a long line is drawn, in the info pane
// and in view mode, at the widths a user meets.
TEST_F(PreviewTest, WrappedTextShowsEveryCharacter) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  env.File("L/long.txt", line + "\n");
  auto cfg = Cfg(L, R);
  cfg.Preview.WrapText = true;
  for (auto [w, h] : {std::pair{80, 24}, std::pair{132, 40}}) {
    SCOPED_TRACE(w);
    auto m = MakeModel(cfg);
    Runner r(*m, w, h);
    CursorTo(*m, "long.txt");
    for (const char* key : {"o", "f3"}) {
      r.Key(key);
      const ui::Layout lay = ui::computeLayout(*m);
      const ui::Rect area = m->viewMode() ? ui::Rect{0, 1, w, lay.body - 1} : lay.preview;
      std::string seen;
      auto s = r.Screen();
      for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
          if (s.At(x, y).text.view().size() == 1 && std::islower(s.At(x, y).text.view()[0])) seen += s.At(x, y).text.str();
      EXPECT_NE(seen.find(line), std::string::npos) << key << "\n" << r.ScreenText();
    }
  }
}

TEST_F(PreviewTest, TheDrawingFollowsScrollingAndNewText) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "row " + std::to_string(i) + "\n";
  env.File("L/rows.txt", text);
  auto m = MakeModel(Cfg(L, R));
  Runner r(*m, 100, 30);
  CursorTo(*m, "rows.txt");
  r.Key("o");
  r.Advance(std::chrono::seconds(1));  // the moves pause: the whole text is read
  EXPECT_NE(r.ScreenText().find("row 1 "), std::string::npos);
  // View mode scrolls the same viewport; back in the info pane it stays scrolled.
  r.Key("f3");
  r.Key("j");
  r.Key("j");
  EXPECT_EQ(r.Screen().RowText(1).rfind("row 3", 0), 0u) << r.Screen().RowText(1);
  std::string screen;
  r.Key("esc");
  screen = r.ScreenText();
  EXPECT_EQ(screen.find("row 2 "), std::string::npos);
  EXPECT_NE(screen.find("row 3 "), std::string::npos);
  // New text for the same entry replaces what is drawn.
  r.Send(Msg(L + "/rows.txt", vfs::PreviewKind::Text, "fresh one\nfresh two\nfresh three\n"));
  screen = r.ScreenText();
  EXPECT_NE(screen.find("fresh"), std::string::npos);
  EXPECT_EQ(screen.find("row 3 "), std::string::npos);
}

// ---- remote previews through a real sshd ----

class RemotePreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = remote::testenv::SshServer::Start({}, &why);
    if (!server) GTEST_SKIP() << "no sshd: " << why;
    home = std::make_unique<remote::testenv::ScopedHome>(server->Home());
    auto c = remote::Connect(server->Host());
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    client = *c;
  }
  void TearDown() override {
    if (client) (void)client->Close();
  }
  vfs::Entry Remote(const std::string& name, const std::string& content) {
    std::string path = server->Work() + "/" + name;
    remote::testenv::WriteAll(path, content);
    vfs::Entry e;
    e.Name = name;
    e.Path = path;
    e.Size = static_cast<int64_t>(content.size());
    e.Extension = vfs::ext(name);
    e.Mode = 0644;
    return e;
  }
  std::unique_ptr<remote::testenv::SshServer> server;
  std::unique_ptr<remote::testenv::ScopedHome> home;
  remote::SSHClientPtr client;
};

TEST_F(RemotePreviewTest, TextBinaryTruncationAndErrors) {
  auto text = ui::buildRemotePreview(client, Remote("a.txt", "hello\x1b[31m\n"), 1024);
  EXPECT_EQ(text.preview.Kind, vfs::PreviewKind::Text);
  EXPECT_EQ(text.preview.Body, "hello\u241b[31m\n");
  EXPECT_EQ(text.preview.PlainBody, text.preview.Body);
  EXPECT_EQ(text.preview.Metadata.CreatedAt, "");

  auto exact = ui::buildRemotePreview(client, Remote("b.txt", "12345678"), 8);
  EXPECT_EQ(exact.preview.PlainBody, "12345678\n\n[... truncated ...]");

  auto bin = ui::buildRemotePreview(client, Remote("c.bin", std::string("ab\0cd", 5)), 1024);
  EXPECT_EQ(bin.preview.Kind, vfs::PreviewKind::Binary);
  EXPECT_EQ(bin.preview.Body, "Binary file\n5 B • bin");

  vfs::Entry dir;
  dir.Name = "sub";
  dir.Path = server->Work();
  dir.IsDir = true;
  auto err = ui::buildRemotePreview(client, dir, 1024);
  EXPECT_EQ(err.preview.Kind, vfs::PreviewKind::Error);
  EXPECT_EQ(err.preview.Body.rfind("Could not read remote file:\n\n", 0), 0u) << err.preview.Body;
}

TEST_F(RemotePreviewTest, PictureCopyIsPrivateAndReplacedOrDropped) {
  char tmpl[] = "/tmp/duet-rimg-XXXXXX";
  std::string tmp = mkdtemp(tmpl);
  testutil::ScopedEnv tmpdir("TMPDIR", tmp);
  // A 1x1 PNG header is enough for the picture test.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  auto a = ui::buildRemotePreview(client, Remote("p.png", png), 1024);
  ASSERT_EQ(a.preview.Kind, vfs::PreviewKind::Image);
  ASSERT_FALSE(a.remoteImageTemp.empty());
  EXPECT_EQ(a.preview.Metadata.Path, a.remoteImageTemp);
  EXPECT_EQ(a.remoteImageTemp.rfind(tmp + "/duet-remote-images/duet-img-", 0), 0u);
  EXPECT_EQ(a.remoteImageTemp.substr(a.remoteImageTemp.size() - 4), ".png");
  struct stat st{};
  ASSERT_EQ(::stat((tmp + "/duet-remote-images").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Held by the model: replaced by the next picture, dropped for a text preview, deleted when not shown.
  std::string L = remote::testenv::MakeTempDir("duet-rimg-pane");
  auto m = MakeModel(Cfg(L, L));
  ASSERT_TRUE(m);
  Runner r(*m, 100, 30);
  m->left().Entries = ui::EntryList(std::vector<vfs::Entry>{Remote("p.png", png)});
  m->left().Cursor = 0;
  a.entryPath = m->left().Selected()->Path;
  r.Send(a);
  EXPECT_EQ(m->remoteImageTemp(), a.remoteImageTemp);
  auto b = ui::buildRemotePreview(client, Remote("p.png", png), 1024);
  r.Send(b);
  EXPECT_NE(::access(a.remoteImageTemp.c_str(), F_OK), 0);
  EXPECT_EQ(m->remoteImageTemp(), b.remoteImageTemp);
  auto dropped = ui::buildRemotePreview(client, Remote("q.png", png), 1024);
  r.Send(dropped);  // not the cursor entry
  EXPECT_NE(::access(dropped.remoteImageTemp.c_str(), F_OK), 0);
  ui::previewMsg text;
  text.entryPath = b.entryPath;
  text.preview.Kind = vfs::PreviewKind::Text;
  r.Send(text);
  EXPECT_NE(::access(b.remoteImageTemp.c_str(), F_OK), 0);
  EXPECT_EQ(m->remoteImageTemp(), "");
  std::filesystem::remove_all(tmp);
  std::filesystem::remove_all(L);
}

}  // namespace
