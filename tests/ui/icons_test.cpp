/*
 * Checks how the icon mode is chosen from the setting and from installed fonts, and which icon
 * each entry category gets. FakeFcList writes a shell script named fc-list into the temporary
 * environment and puts its folder first on PATH for as long as the object lives, so
 * resolveIconMode runs that script instead of the system's. The tests cover explicit settings,
 * "auto" detection with and without a Nerd Font, failed or missing fc-list, and reuse of a saved
 * answer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "fixture.h"
#include "ui/draw/icons.h"

namespace {

using namespace uitest;

// Puts a fake fc-list that prints `output` and exits with `code` first on PATH.
class FakeFcList {
 public:
  FakeFcList(const TempEnv& env, const std::string& output, int code) {
    dir_ = env.Dir("bin");
    // The script exits 9 unless it is called as `fc-list : family`. The output is placed inside
    // single quotes, so it must contain no single quote.
    std::string script = env.File("bin/fc-list", "#!/bin/sh\n[ \"$1\" = ':' ] && [ \"$2\" = family ] || exit 9\n"
                                                 "printf '%s\\n' '" + output + "'\nexit " + std::to_string(code) + "\n");
    chmod(script.c_str(), 0755);
    const char* p = getenv("PATH");
    old_ = p ? p : "";
    setenv("PATH", (dir_ + ":" + old_).c_str(), 1);
  }
  ~FakeFcList() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string dir_, old_;
};

TEST(IconMode, SettingsAndFontDetection) {
  TempEnv env;
  // Spaces and letter case in the setting are ignored: " ASCII " still picks ASCII icons.
  EXPECT_EQ(ui::resolveIconMode(" ASCII ").nerd, false);
  EXPECT_EQ(ui::resolveIconMode("ascii").notice, "Icon mode: ASCII");
  EXPECT_EQ(ui::resolveIconMode("nerd").nerd, true);
  EXPECT_EQ(ui::resolveIconMode("nerd").notice, "");
  {
    FakeFcList fc(env, "DejaVu Sans\nNoto Mono", 0);
    auto r = ui::resolveIconMode("auto");
    EXPECT_FALSE(r.nerd);
    EXPECT_EQ(r.notice, "Nerd Font not found: using ASCII icons");
  }
  {
    FakeFcList fc(env, "JetBrainsMono NERD Font", 0);
    // An empty setting behaves like "auto", and a family spelled "NERD Font" still counts as a
    // Nerd Font.
    EXPECT_TRUE(ui::resolveIconMode("").nerd);
  }
  {
    FakeFcList fc(env, "DejaVu Sans", 1);  // a failed run keeps Nerd icons
    EXPECT_TRUE(ui::resolveIconMode("auto").nerd);
  }
  const char* p = getenv("PATH");
  std::string old = p ? p : "";
  // PATH holds only an empty folder, so fc-list cannot run at all; like a failing run, that keeps
  // Nerd icons.
  setenv("PATH", env.Dir("nothing").c_str(), 1);
  EXPECT_TRUE(ui::resolveIconMode("auto").nerd);
  setenv("PATH", old.c_str(), 1);
}

// fc-list is asked once; its answer holds until the fonts change.
TEST(IconMode, AnswerIsKeptUntilTheFontsChange) {
  TempEnv env;
  std::vector<std::pair<const char*, std::string>> saved;
  // These are unset so that the fonts folder and cache looked at are the ones under the temporary
  // HOME that the steps below create.
  for (const char* k : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* v = getenv(k);
    saved.push_back({k, v ? v : ""});
    unsetenv(k);
  }
  const std::string runs = env.Root() + "/runs";
  std::string dir = env.Dir("bin");
  // Each run appends one line to the runs file, so runCount gives the number of fc-list runs.
  std::string script = env.File("bin/fc-list", "#!/bin/sh\necho run >> '" + runs + "'\necho 'DejaVu Sans'\n");
  chmod(script.c_str(), 0755);
  const char* p = getenv("PATH");
  std::string old = p ? p : "";
  setenv("PATH", (dir + ":" + old).c_str(), 1);
  auto runCount = [&] {
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };

  EXPECT_FALSE(ui::resolveIconMode("auto").nerd);
  EXPECT_EQ(runCount(), 1);
  // The answer taken with get() is the saved one: the count below stays at 1.
  auto again = ui::StartIconMode("auto").get();
  EXPECT_FALSE(again.nerd);
  EXPECT_EQ(again.notice, "Nerd Font not found: using ASCII icons");
  EXPECT_EQ(runCount(), 1) << "the cached answer is used";
  // A font folder appears: fc-list is asked again.
  env.Dir("home/.local/share/fonts/SomeNerdFont");
  EXPECT_FALSE(ui::resolveIconMode("").nerd);
  EXPECT_EQ(runCount(), 2);
  // A damaged cache file is not believed.
  env.File("home/.cache/duet/icon-mode", "duet icon mode 1\nzzz\nnerd\n");
  EXPECT_FALSE(ui::resolveIconMode("auto").nerd);
  EXPECT_EQ(runCount(), 3);

  setenv("PATH", old.c_str(), 1);
  for (const auto& [k, v] : saved)
    if (!v.empty()) setenv(k, v.c_str(), 1);
}

TEST(EntryIcons, ByCategory) {
  vfs::Entry dir;
  dir.Name = "d";
  dir.IsDir = true;
  vfs::Entry zip;
  zip.Name = "a.zip";
  zip.Extension = "zip";
  vfs::Entry parent;
  parent.Name = "..";
  parent.IsDir = parent.IsParent = true;
  // The first argument chooses Nerd glyphs (true) or bracketed ASCII tags (false).
  EXPECT_EQ(ui::entryIcon(false, dir), "[D]");
  EXPECT_EQ(ui::entryIcon(true, dir), "\uF07B");
  EXPECT_EQ(ui::entryIcon(false, zip), "[A]");
  EXPECT_EQ(ui::entryIcon(false, parent), "<-");
  EXPECT_EQ(ui::entryIcon(true, parent), "↩");
}

}  // namespace
