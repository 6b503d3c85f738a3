#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "fs/highlight/duet_highlight.h"
#include "fs/preview_highlight.h"
#include "fs/sgr.h"

namespace fs = std::filesystem;

namespace {

std::string withoutEscapes(const std::string& s) {
  static const std::regex esc("\x1b\\[[0-9;:]*m");
  return std::regex_replace(s, esc, "");
}

// Whether the attributes the escapes switch on are all off again at the end of
// every line, so that each line can be drawn on its own.
bool linesEndPlain(const std::string& s) {
  static const std::regex sgr("\x1b\\[([0-9;:]*)m|\n");
  bool fg = false, bold = false, italic = false, underline = false;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), sgr); it != std::sregex_iterator(); ++it) {
    if ((*it)[0] == "\n") {
      if (fg || bold || italic || underline) return false;
      continue;
    }
    const auto nums = core::Split((*it)[1].str(), ";");
    for (size_t i = 0; i < nums.size(); ++i) {
      const std::string& n = nums[i];
      if (n == "38") fg = true, i += 4;
      else if (n == "39") fg = false;
      else if (n == "1") bold = true;
      else if (n == "22") bold = false;
      else if (n == "3") italic = true;
      else if (n == "23") italic = false;
      else if (n == "4") underline = true;
      else if (n == "24") underline = false;
    }
  }
  return !(fg || bold || italic || underline);
}

TEST(SyntaxStyleName, MapsThemes) {
  const std::pair<const char*, const char*> cases[] = {
      {"nord", "nord"},
      {"Nord-Frost ", "nord"},
      {"dracula", "dracula"},
      {"gruvbox", "gruvbox"},
      {" GRUVBOX-DARK", "gruvbox"},
      {"rose-pine", "rose-pine"},
      {"tokyo-night", "tokyonight-night"},
      {"solarized-dark", "solarized-dark"},
      {"catppuccin-lavender", "catppuccin-mocha"},
      {"", "catppuccin-mocha"},
      {"tokyonight-night", "catppuccin-mocha"},
  };
  for (auto [theme, style] : cases) EXPECT_EQ(vfs::syntaxStyleName(theme), style) << theme;
}

TEST(HighlightText, ChoosesLexerByNameThenContent) {
  ASSERT_TRUE(vfs::sharedHighlighter().Loaded()) << "the highlighter module did not load";
  struct Case {
    const char* path;
    std::string text;
  } cases[] = {
      {"/src/main.cpp", "#include <cstdio>\nint main() {\n  return 0; // done\n}\n"},
      {"/src/tool.py", "def f(x):\n    return 'x' * 2\n"},
      {"/usr/local/bin/runme", "#!/bin/sh\nfor f in *; do echo \"$f\"; done\n"},
      {"/usr/local/bin/script", "#!/usr/bin/env python3\nimport os\nprint(os.getcwd())\n"},
      {"/img/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"1\"/></svg>\n"},
      // Bold, italic and plain tokens side by side, and a line without a newline.
      {"/src/notes.md", "# Title\n\n*italic* and **bold** and `code`\nlast line"},
  };
  for (const auto& c : cases) {
    std::string out = vfs::highlightText(c.path, c.text, "catppuccin-mocha");
    EXPECT_NE(out.find("\x1b[38;2;"), std::string::npos) << c.path;
    EXPECT_EQ(withoutEscapes(out), c.text) << c.path;
    // Resets leave the background alone and no background colour survives.
    EXPECT_EQ(out.find("\x1b[0m"), std::string::npos) << c.path;
    EXPECT_NE(out.find("\x1b[39;22;23;24;59m"), std::string::npos) << c.path;
    EXPECT_EQ(out, vfs::stripBackgroundSGR(out)) << c.path;
    EXPECT_TRUE(linesEndPlain(out)) << c.path;
  }
}

TEST(HighlightText, UnknownTextUnchanged) {
  const std::string text = "just some words\n\twith a tab\n";
  EXPECT_EQ(vfs::highlightText("/notes/list.unknownext", text, "nord"), text);
  EXPECT_EQ(vfs::highlightText("/notes/readme.txt", text, "nord"), text);
  EXPECT_EQ(vfs::highlightText("/x/empty.cpp", "", "nord"), "");
}

TEST(HighlightText, ThemesChooseColours) {
  const std::string code = "int x = 42; // TODO: later\n";
  const std::string nord = vfs::highlightText("a.cpp", code, "nord");
  EXPECT_EQ(nord, vfs::highlightText("a.cpp", code, "Nord-Frost "));
  EXPECT_NE(nord, vfs::highlightText("a.cpp", code, "dracula"));
  // Our own theme files are found: each gives its own colours.
  std::set<std::string> outs;
  for (const char* t : {"catppuccin-mocha", "rose-pine", "tokyo-night", "gruvbox", "solarized-dark"}) {
    outs.insert(vfs::highlightText("a.cpp", code, t));
  }
  EXPECT_EQ(outs.size(), 5u);
}

TEST(HighlightText, StyleHasNoBackgroundBeforeStripping) {
  // Alerts such as TODO carry a background in most themes; the style copy drops it.
  const std::string code = "int x; // TODO: FIXME later\n";
  for (const char* style : {"catppuccin-mocha", "nord", "solarized-dark", "gruvbox", "dracula"}) {
    auto raw = vfs::sharedHighlighter().Highlight("a.cpp", code, style);
    ASSERT_TRUE(raw) << style;
    EXPECT_EQ(raw->find("48;"), std::string::npos) << style << ": " << *raw;
  }
}

TEST(HighlighterModule, MissingModuleLeavesTextPlain) {
  vfs::HighlighterModule m;
  auto st = m.Load({"/nonexistent/dir/duet-highlight.so"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("/nonexistent/dir/duet-highlight.so"), std::string::npos);
  EXPECT_FALSE(m.Loaded());
  EXPECT_FALSE(m.Highlight("a.cpp", "int x;\n", "nord"));
}

// Qt's own complaints (here about a broken theme file) go to our log, never to
// standard error. Runs in a fresh process so the module is loaded only here.
TEST(HighlighterModuleDeathTest, QtNeverWritesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dir = fs::temp_directory_path() / ("duet-hl-" + std::to_string(::getpid()));
  fs::create_directories(dir / "themes");
  const auto candidates = vfs::highlighterModuleCandidates();
  ASSERT_FALSE(candidates.empty());
  fs::copy_file(candidates.back(), dir / "duet-highlight.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "themes" / "broken.theme") << "{ this is not json";
  const std::string log = (dir / "run.log").string();
  const std::string errFile = (dir / "stderr.txt").string();

  EXPECT_EXIT(
      {
        int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        (void)core::LogToFile(log);
        vfs::HighlighterModule m;
        bool ok = m.Load({(dir / "duet-highlight.so").string()}).has_value() &&
                  m.Highlight("a.cpp", "int x;\n", "nord").has_value();
        core::LogClose();
        auto err = core::ReadFile(errFile);
        auto logged = core::ReadFile(log);
        bool quiet = err && err->empty();
        bool routed = logged && logged->find("[EVENT] Qt warning") != std::string::npos;
        ::_exit(ok && quiet && routed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Many lines of C++, each different, so a line count cannot come out right by accident.
std::string longCpp(int lines) {
  std::string s = "// a long file\n#include <string>\n";
  for (int i = 0; i < lines - 2; ++i)
    s += "int f" + std::to_string(i) + "(int x) { return x * " + std::to_string(i) + "; }  // \"q\"\n";
  s.pop_back();  // no empty line after the last
  return s;
}

}  // namespace

TEST(HighlightLines, TheTopLinesAreTheWholeFilesTopAndCancelStops) {
  ASSERT_TRUE(vfs::sharedHighlighter().Loaded());
  const std::string text = longCpp(300);
  const std::string whole = vfs::highlightText("x.cpp", text, "nord");
  const auto wholeLines = core::Split(whole, "\n");
  for (size_t n : {size_t(1), size_t(2), size_t(37), size_t(299)}) {
    auto top = vfs::highlightLines("x.cpp", text, "nord", n, {});
    ASSERT_TRUE(top) << n;
    const auto lines = core::Split(*top, "\n");
    ASSERT_EQ(lines.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(lines[i], wholeLines[i]) << "line " << i << " of " << n;
  }
  // More lines asked for than there are, or none: the whole text.
  EXPECT_EQ(vfs::highlightLines("x.cpp", text, "nord", 100000, {}), whole);
  EXPECT_EQ(vfs::highlightLines("x.cpp", text, "nord", 0, {}), whole);
  // Nothing to colour, and a build already superseded: nothing.
  EXPECT_FALSE(vfs::highlightLines("notes.unknownext", "just words\n", "nord", 0, {}));
  core::CancelSource cancelled;
  cancelled.Cancel();
  EXPECT_FALSE(vfs::highlightLines("x.cpp", text, "nord", 0, cancelled.Token()));
}

TEST(HighlightLines, TheModuleAsksBetweenLinesWhetherToStop) {
  ASSERT_TRUE(vfs::sharedHighlighter().Loaded());
  void* h = ::dlopen(vfs::sharedHighlighter().Path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto highlight = reinterpret_cast<int (*)(const char*, const char*, size_t, const char*, size_t, duet_hl_stop_fn,
                                            void*, char**, size_t*)>(::dlsym(h, "duet_hl_highlight"));
  ASSERT_NE(highlight, nullptr);
  const std::string text = longCpp(1000);
  // Says stop on its fourth question: three lines done, then nothing more.
  struct Asked {
    int n = 0;
  } asked;
  auto stopOnFourth = [](void* a) { return ++static_cast<Asked*>(a)->n >= 4 ? 1 : 0; };
  char* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(highlight("x.cpp", text.data(), text.size(), "nord", 0, stopOnFourth, &asked, &out, &len),
            DUET_HL_CANCELLED);
  EXPECT_EQ(asked.n, 4);
  EXPECT_EQ(out, nullptr);
  // Never asked to stop: every line, one question each.
  auto never = [](void* a) { return ++static_cast<Asked*>(a)->n, 0; };
  asked.n = 0;
  ASSERT_EQ(highlight("x.cpp", text.data(), text.size(), "nord", 0, never, &asked, &out, &len), DUET_HL_OK);
  EXPECT_EQ(asked.n, 1000);
  std::free(out);
  ::dlclose(h);
}
