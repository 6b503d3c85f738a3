// Whole screens compared with pictures kept beside this file (screens/*.txt):
// a change that moves, cuts or loses anything on a main screen shows up as a
// readable difference. DUET_UPDATE_SCREENS=1 rewrites the pictures on purpose.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "fixture.h"
#include "job_driver.h"

using namespace uitest;

namespace {

const std::string kPictures = std::string(DUET_SOURCE_DIR) + "/tests/ui/screens/";

struct Screen {
  const char* name;
  int width, height;
  std::vector<std::string> keys;     // key names as the key map reads them
  std::function<void(ui::Model&)> before = nullptr;  // after the first listing, before the keys
};

// Failures name the screen, not its bytes.
void PrintTo(const Screen& s, std::ostream* os) { *os << s.name; }

// The same tree every time, with fixed times, so that only the drawing can change a picture.
class ScreensTest : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    L = env.Dir("left");
    R = env.Dir("right");
    env.Dir("left/docs");
    env.Dir("left/src");
    env.File("left/README.md", "# duet\n\nA dual-pane file manager.\n");
    env.File("left/main.cpp", "#include <cstdio>\n\nint main() {\n  std::puts(\"hello\");\n  return 0;\n}\n");
    std::string notes;
    for (int i = 1; i <= 60; ++i) notes += "line " + std::to_string(i) + " of the notes, kept for the picture\n";
    env.File("left/notes.txt", notes);
    env.File("right/backup/old.txt", "old\n");
    env.File("right/todo.txt", "- write the tests\n");
    for (const char* p : {"left/docs", "left/src", "left/README.md", "left/main.cpp", "left/notes.txt",
                          "right/backup/old.txt", "right/backup", "right/todo.txt", "left", "right"})
      touchFixed(env.Root() + "/" + p);
  }

  static void touchFixed(const std::string& path) {
    struct timespec t[2] = {{1767323040, 0}, {1767323040, 0}};  // 2026-01-02 03:04 UTC
    ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
  }

  // The screen as text, with the test's random directory name made constant.
  std::string picture(ui::Model& m, int width, int height) {
    m.Update(ui::Msg(tui::WindowSizeMsg{width, height}));
    std::string text = m.View().PlainText();
    const std::string root = env.Root();
    const std::string fixed = root.substr(0, root.size() - 6) + "RANDOM";
    for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), fixed);
    // A file's birth time cannot be set: its value is masked, its place kept.
    for (size_t at = 0; (at = text.find("created: ", at)) != std::string::npos;) {
      at += 9;
      size_t end = at;
      int cells = 0;
      for (; end < text.size() && text[end] != ' ' && text[end] != '\n'; ++end)
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) ++cells;  // one per character
      text.replace(at, end - at, std::string(cells, '#'));
    }
    // Trailing blanks carry no meaning and hide in a diff.
    std::ostringstream out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
    return out.str();
  }

  TempEnv env;
  std::string L, R;
};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Row by row: "  " for a row that agrees, "-" expected, "+" drawn.
std::string diff(const std::string& want, const std::string& got) {
  const auto a = lines(want), b = lines(got);
  std::ostringstream out;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
    if (x == y) {
      out << "  |" << x << "\n";
    } else {
      out << "- |" << x << "\n+ |" << y << "\n";
    }
  }
  return out.str();
}

// Compares text with the named picture, or writes the picture when asked to.
void expectPicture(const std::string& name, const std::string& got) {
  const std::string file = kPictures + name + ".txt";
  const char* update = std::getenv("DUET_UPDATE_SCREENS");
  if (update && *update) {
    std::ofstream(file) << got;
    GTEST_SKIP() << "picture written: " << file;
  }
  std::ifstream in(file);
  ASSERT_TRUE(in) << "no picture " << file << " (DUET_UPDATE_SCREENS=1 writes it)";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(want == got) << name << " differs from its picture (DUET_UPDATE_SCREENS=1 rewrites it):\n"
                           << diff(want, got);
}

TEST_P(ScreensTest, MatchesPicture) {
  const Screen& s = GetParam();
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  Runner h(*m, s.width, s.height);
  if (s.before) s.before(*m);
  for (const auto& k : s.keys) h.Key(k);
  // Whatever waits for the keys to pause (the rest of a text's colours) is done.
  h.Advance(std::chrono::seconds(1));
  h.WaitIdle();
  expectPicture(s.name, picture(*m, s.width, s.height));
}

// The progress dialog of a copy whose worker has not started yet.
TEST_F(ScreensTest, CopyProgressMatchesPicture) {
  auto m = MakeModel(Cfg(L, R));
  ASSERT_TRUE(m);
  {
    Runner h(*m, 80, 24);
    h.WaitIdle();
  }
  JobDriver d(*m);
  d.HoldWorkers(true);
  d.Key("down");
  d.Key("f5");
  d.Key("enter");
  expectPicture("copy_progress_80x24", picture(*m, 80, 24));
  d.Key("esc");
  d.HoldWorkers(false);
  d.Finish();
}

const Screen kScreens[] = {
    {"panes_80x24", 80, 24, {}},
    {"panes_132x40", 132, 40, {}},
    {"cursor_moved_80x24", 80, 24, {"down", "down", "tab", "down"}},
    {"marked_80x24", 80, 24, {"J", "J", "J"}},
    {"filter_80x24", 80, 24, {"/", "m", "a"}},
    {"copy_dialog_80x24", 80, 24, {"down", "f5"}},
    {"move_dialog_80x24", 80, 24, {"down", "f6"}},
    {"delete_dialog_80x24", 80, 24, {"down", "down", "down", "f8"}},
    {"mkdir_dialog_80x24", 80, 24, {"f7"}},
    {"rename_dialog_80x24", 80, 24, {"down", "down", "down", "f2"}},
    {"archive_dialog_80x24", 80, 24, {"down", "f4"}},
    {"help_80x24", 80, 24, {"f1"}},
    {"help_132x40", 132, 40, {"f1"}},
    {"info_80x24", 80, 24, {"down", "down", "down", "down", "f9"}},
    {"view_mode_80x24", 80, 24, {"down", "down", "down", "down", "f3"}},
    {"theme_selector_80x24", 80, 24, {"t"}},
    {"ssh_hosts_80x24", 80, 24, {"f12"}},
};

INSTANTIATE_TEST_SUITE_P(Main, ScreensTest, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& i) { return std::string(i.param.name); });

}  // namespace
