#pragma once
// A private HOME, config dir and TMPDIR per test, and small file trees.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/log.h"
#include "tui/headless.h"
#include "ui/model.h"

// Built once, in model_test.cpp, not in every test file.
extern template class tui::Headless<ui::Msg>;

namespace uitest {

namespace fs = std::filesystem;

class TempEnv {
 public:
  TempEnv() {
    char tmpl[] = "/tmp/duet-ui-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    home = root_ + "/home";
    xdg = root_ + "/xdg";
    tmp = root_ + "/tmp";
    for (const auto& d : {home, xdg, tmp}) fs::create_directories(d);
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("TMPDIR");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    core::LogDiscard();
  }
  ~TempEnv() {
    for (const auto& [k, v] : saved_) {
      if (v.second)
        setenv(k.c_str(), v.first.c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Dir(const std::string& rel) const {
    std::string p = root_ + "/" + rel;
    fs::create_directories(p);
    return p;
  }
  std::string File(const std::string& rel, const std::string& content = "x") const {
    std::string p = root_ + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << content;
    return p;
  }
  const std::string& Root() const { return root_; }

  std::string home, xdg, tmp;

 private:
  void save(const char* k) {
    const char* v = getenv(k);
    saved_.push_back({k, {v ? v : "", v != nullptr}});
  }
  std::string root_;
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> saved_;
};

// Config with both panes starting in the given directories and ASCII icons
// (so tests never depend on the machine's fonts).
inline config::Config Cfg(const std::string& leftDir, const std::string& rightDir) {
  config::Config c = config::Default();
  c.Startup.LeftPath = leftDir;
  c.Startup.RightPath = rightDir;
  c.UI.IconMode = "ascii";
  return c;
}

// True colour unless asked: what the tests compare is then the palette itself.
inline std::unique_ptr<ui::Model> MakeModel(const config::Config& c, const std::string& configPath = "",
                                            tui::ColorProfile colors = tui::ColorProfile::TrueColor) {
  auto m = ui::NewModel(configPath, c, colors);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Message());
  return m ? std::move(*m) : nullptr;
}

using Runner = tui::Headless<ui::Msg>;

// The pane's names in order, ".." left out.
inline std::vector<std::string> Names(const ui::BrowserPane& p) {
  std::vector<std::string> out;
  for (int i = 0; i < p.Count(); ++i)
    if (!p.Entries.IsParent(i)) out.emplace_back(p.Entries.Name(i));
  return out;
}

inline void PutCursorOn(ui::BrowserPane& p, const std::string& name) {
  p.Cursor = ui::findByMatchKey(p.Entries, name);
  ASSERT_GE(p.Cursor, 0) << name;
}

// The log lines written while f runs.
template <class F>
std::string CaptureLog(F&& f) {
  char tmpl[] = "/tmp/duet-ui-log-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string file = dir + "/log";
  EXPECT_TRUE(core::LogToFile(file).has_value());
  f();
  core::LogDiscard();
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return text;
}

}  // namespace uitest
