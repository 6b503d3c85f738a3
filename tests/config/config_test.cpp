/*
 * Tests config loading, validation, saving and log placement inside the private home and working
 * directory that EnvTest sets up. Load picks one candidate file, parses it as TOML, then
 * validates, and each failure is prefixed with its step and the file path. Save validates a
 * normalised copy before writing, creates missing directories and keeps symlinks and existing
 * permission bits. LogDir, UserLogDir and StartLog choose a log directory under TMPDIR, fall back
 * to a per-user directory, and drop logging when neither can be used.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "core/format.h"
#include "core/log.h"
#include "env_fixture.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the fixture, which gives each test fresh home and work directories with HOME set
// and XDG_CONFIG_HOME and TMPDIR unset.
class ConfigTest : public testenv::EnvTest {};

TEST_F(ConfigTest, NoFileGivesDefaultsAndCreatesNothing) {
  auto r = Load("");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Cfg, Default());
  EXPECT_EQ(r->Path, "");
  // Checking both the home .config and the working directory shows that loading never writes a
  // default file.
  EXPECT_FALSE(fs::exists(home + "/.config"));
  EXPECT_TRUE(fs::is_empty(work));

  // An explicit file that does not exist is ignored the same way.
  auto ex = Load(work + "/nope.toml");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->Path, "");
  EXPECT_EQ(ex->Cfg, Default());
}

// Pins every default, so any change to Default shows up here; the final check proves the defaults
// pass their own validation.
TEST_F(ConfigTest, DefaultsMatchTheDocumentedValues) {
  Config d = Default();
  EXPECT_EQ(d.UI.AppTitle, "duet");
  EXPECT_EQ(d.UI.Theme, "catppuccin-mocha");
  EXPECT_EQ(d.UI.IconMode, "auto");
  EXPECT_EQ(d.UI.Border, "rounded");
  EXPECT_EQ(d.UI.PathDisplay, "short");
  EXPECT_EQ(d.UI.PaneGap, 1);
  EXPECT_EQ(d.UI.CenterWidthPercent, 30);
  EXPECT_TRUE(d.UI.ShowTitleBar && d.UI.ShowFooter);
  EXPECT_TRUE(d.Browser.ShowHidden && d.Browser.DirsFirst && d.Browser.HumanReadableSize);
  EXPECT_EQ(d.Browser.Sort.By, "name");
  EXPECT_FALSE(d.Browser.Sort.Reverse);
  const auto& c = d.Browser.Columns;
  EXPECT_TRUE(c.Name && c.Size && c.Modified);
  EXPECT_FALSE(c.Created || c.Permissions || c.Extension);
  EXPECT_TRUE(d.Preview.ShowMetadata);
  EXPECT_FALSE(d.Preview.WrapText);
  EXPECT_EQ(d.Preview.MaxPreviewBytes, 65536);
  EXPECT_EQ(d.Preview.DirectoryPreviewLimit, 80);
  EXPECT_TRUE(d.Behavior.ConfirmDelete && d.Behavior.ConfirmOverwrite &&
              d.Behavior.CalculateDirSizeOnSpace);
  EXPECT_FALSE(d.Behavior.FollowSymlinks);
  // 64 << 20 is 67108864 bytes.
  EXPECT_EQ(d.Find.MaxContentBytes, 64 << 20);
  EXPECT_TRUE(d.Find.Hidden);
  EXPECT_FALSE(d.Find.CaseSensitive || d.Find.Regex || d.Find.FollowSymlinks || d.Find.Archives);
  EXPECT_TRUE(d.Validate());
}

TEST_F(ConfigTest, PartialFileKeepsOtherDefaultsAndIgnoresUnknownKeys) {
  // The file is written into the working directory, so Load("") finds it. The unknown key fancy
  // and the whole [extra] table are ignored, and "Size" is kept as written.
  write(work + "/duet.toml",
        "[ui]\ntheme = \"nord\"\nfancy = 3\n[browser.sort]\nby = \"Size\"\n[extra]\nx = 1\n");
  auto r = Load("");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, work + "/duet.toml");
  Config want = Default();
  want.UI.Theme = "nord";
  want.Browser.Sort.By = "Size";
  EXPECT_EQ(r->Cfg, want);
}

// Each case starts from defaults, applies one change, runs Validate and expects either that exact
// message or a pass. Some values are rewritten in place, such as an empty or "Auto " icon mode to
// auto, a blank title to duet and "NAME" to name. Others, such as " NERD ", "weird" and "Size",
// pass unchanged.
TEST_F(ConfigTest, ValidateRules) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    const char* err;  // nullptr: passes
    // Runs after a passing Validate, for rules that rewrite a field instead of failing.
    std::function<bool(const Config&)> check = nullptr;
  };
  const Case cases[] = {
      {"empty theme", [](Config& c) { c.UI.Theme = ""; }, "ui.theme must not be empty"},
      {"blank theme passes", [](Config& c) { c.UI.Theme = " "; }, nullptr,
       [](const Config& c) { return c.UI.Theme == " "; }},
      {"icon NERD kept", [](Config& c) { c.UI.IconMode = " NERD "; }, nullptr,
       [](const Config& c) { return c.UI.IconMode == " NERD "; }},
      {"icon empty", [](Config& c) { c.UI.IconMode = ""; }, nullptr,
       [](const Config& c) { return c.UI.IconMode == "auto"; }},
      {"icon Auto", [](Config& c) { c.UI.IconMode = "Auto "; }, nullptr,
       [](const Config& c) { return c.UI.IconMode == "auto"; }},
      {"icon bad", [](Config& c) { c.UI.IconMode = "emoji"; },
       "ui.icon_mode must be one of: auto, nerd, ascii"},
      {"blank title", [](Config& c) { c.UI.AppTitle = " \t"; }, nullptr,
       [](const Config& c) { return c.UI.AppTitle == "duet"; }},
      {"max bytes 0", [](Config& c) { c.Preview.MaxPreviewBytes = 0; },
       "preview.max_preview_bytes must be > 0"},
      {"dir limit -1", [](Config& c) { c.Preview.DirectoryPreviewLimit = -1; },
       "preview.directory_preview_limit must be > 0"},
      {"find bytes 0", [](Config& c) { c.Find.MaxContentBytes = 0; }, "find.max_content_bytes must be > 0"},
      {"name column", [](Config& c) { c.Browser.Columns.Name = false; },
       "browser.columns.name must stay enabled"},
      {"blank path display", [](Config& c) { c.UI.PathDisplay = ""; }, nullptr,
       [](const Config& c) { return c.UI.PathDisplay == "short"; }},
      {"odd path display kept", [](Config& c) { c.UI.PathDisplay = "weird"; }, nullptr,
       [](const Config& c) { return c.UI.PathDisplay == "weird"; }},
      {"gap -1", [](Config& c) { c.UI.PaneGap = -1; }, "ui.pane_gap must be between 0 and 4"},
      {"gap 5", [](Config& c) { c.UI.PaneGap = 5; }, "ui.pane_gap must be between 0 and 4"},
      {"gap 0", [](Config& c) { c.UI.PaneGap = 0; }, nullptr},
      {"gap 4", [](Config& c) { c.UI.PaneGap = 4; }, nullptr},
      {"center 19", [](Config& c) { c.UI.CenterWidthPercent = 19; },
       "ui.center_width_percent must be between 20 and 60"},
      {"center 61", [](Config& c) { c.UI.CenterWidthPercent = 61; },
       "ui.center_width_percent must be between 20 and 60"},
      {"center 20", [](Config& c) { c.UI.CenterWidthPercent = 20; }, nullptr},
      {"center 60", [](Config& c) { c.UI.CenterWidthPercent = 60; }, nullptr},
      {"sort Size kept", [](Config& c) { c.Browser.Sort.By = "Size"; }, nullptr,
       [](const Config& c) { return c.Browser.Sort.By == "Size"; }},
      {"sort NAME", [](Config& c) { c.Browser.Sort.By = "NAME"; }, nullptr,
       [](const Config& c) { return c.Browser.Sort.By == "name"; }},
      {"sort blank", [](Config& c) { c.Browser.Sort.By = " "; }, nullptr,
       [](const Config& c) { return c.Browser.Sort.By == "name"; }},
      {"sort date", [](Config& c) { c.Browser.Sort.By = "date"; },
       "browser.sort.by must be one of: name, modified, size, created, extension"},
      // Rules are checked in order: the first broken one is reported.
      {"first rule wins",
       [](Config& c) {
         // Both fields are invalid; the expected message shows that icon_mode is checked before
         // pane_gap.
         c.UI.PaneGap = 9;
         c.UI.IconMode = "x";
       },
       "ui.icon_mode must be one of: auto, nerd, ascii"},
  };
  for (const auto& c : cases) {
    Config cfg = Default();
    c.change(cfg);
    auto s = cfg.Validate();
    if (c.err) {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().Message(), c.err) << c.what;
    } else {
      // gtest streams the message only when the expectation fails, so s.error() is read only on
      // failure.
      EXPECT_TRUE(s) << c.what << ": " << s.error().Message();
      if (c.check) {
        EXPECT_TRUE(c.check(cfg)) << c.what;
      }
    }
  }
}

// Each error names its step (validate, parse or read) and the file found under HOME/.config/duet.
TEST_F(ConfigTest, LoadErrorsNameTheFile) {
  std::string def = home + "/.config/duet/duet.toml";
  write(def, "[ui]\npane_gap = 9\n");
  auto bad = Load("");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "validate " + def + ": ui.pane_gap must be between 0 and 4");

  // An unclosed table header is a syntax error reported with its line.
  write(def, "[ui\ntheme = 1\n");
  auto parse = Load("");
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().Message().starts_with("parse " + def + ": toml: line 1")) << parse.error().Message();

  // A string where an integer is wanted is a type error named by its dotted key.
  write(def, "[ui]\npane_gap = \"2\"\n");
  auto type = Load("");
  ASSERT_FALSE(type);
  EXPECT_EQ(type.error().Message(),
            "parse " + def + ": toml: ui.pane_gap: expected integer, found string");

  write(def, "ui = 3\n");
  auto table = Load("");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Message(), "parse " + def + ": toml: ui: expected table, found integer");

  // A candidate that is a directory is found, then cannot be read.
  fs::create_directories(work + "/duet.toml");
  auto dir = Load("");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().Message().starts_with("read " + work + "/duet.toml: ")) << dir.error().Message();
}

// Each step adds a file that takes over from the one before: home .config, then XDG_CONFIG_HOME,
// then config/duet.toml in the working directory, then duet.toml there.
TEST_F(ConfigTest, SearchOrder) {
  std::string xdg = home + "/xdg";
  write(home + "/.config/duet/duet.toml", "[ui]\napp_title = \"home\"\n");
  auto r = Load("");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Cfg.UI.AppTitle, "home");

  setEnv("XDG_CONFIG_HOME", xdg);
  write(xdg + "/duet/duet.toml", "[ui]\napp_title = \"xdg\"\n");
  EXPECT_EQ(Load("")->Cfg.UI.AppTitle, "xdg");
  setEnv("XDG_CONFIG_HOME", "");  // empty behaves as unset
  EXPECT_EQ(Load("")->Cfg.UI.AppTitle, "home");
  setEnv("XDG_CONFIG_HOME", xdg);

  write(work + "/config/duet.toml", "[ui]\napp_title = \"cwd-config\"\n");
  EXPECT_EQ(Load("")->Cfg.UI.AppTitle, "cwd-config");
  write(work + "/duet.toml", "[ui]\napp_title = \"cwd\"\n");
  EXPECT_EQ(Load("")->Cfg.UI.AppTitle, "cwd");

  // An explicit path is the only candidate, resolved against the working dir.
  write(work + "/mine.toml", "[ui]\napp_title = \"mine\"\n");
  auto mine = Load("mine.toml");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Cfg.UI.AppTitle, "mine");
  EXPECT_EQ(mine->Path, work + "/mine.toml");
  // A missing explicit file gives defaults with an empty Path, not an error.
  EXPECT_EQ(Load("missing.toml")->Path, "");

  // A path through a regular file counts as missing; a link loop does not.
  auto through = resolvePath(work + "/mine.toml/duet.toml");
  ASSERT_TRUE(through);
  EXPECT_FALSE(through->Found);
  // A link to itself makes stat fail with too many link levels, which isMissingPathError does not
  // count as missing, so resolvePath returns an error instead of not found.
  ASSERT_EQ(symlink("loop", (work + "/loop").c_str()), 0);
  auto loop = resolvePath(work + "/loop");
  ASSERT_FALSE(loop);
  // The stat error is wrapped once more with the same prefix, hence the doubled "stat <path>:".
  EXPECT_EQ(loop.error().Message(), "stat " + work + "/loop: stat " + work +
                                        "/loop: too many levels of symbolic links");
  EXPECT_FALSE(isMissingPathError(loop.error()));
}

// Every field moves off its default, and the strings carry quotes, backslashes, tabs and non-ASCII
// text, so equality after Load shows nothing is lost when values are escaped and read back.
TEST_F(ConfigTest, SaveRoundTrip) {
  Config c = Default();
  c.Startup.LeftPath = "~/src";
  c.Startup.RightPath = "/tmp/a \"quoted\"\\dir\twith\ttabs";
  c.UI.AppTitle = "Dateimanager ✓";
  c.UI.Theme = "NORD";
  c.UI.IconMode = " Nerd ";
  c.UI.ShowTitleBar = false;
  c.UI.ShowFooter = false;
  c.UI.Border = "double";
  c.UI.PathDisplay = "smart";
  c.UI.PaneGap = 0;
  c.UI.CenterWidthPercent = 60;
  // Positional values follow field order: three booleans, the sort by and reverse, then six
  // columns from name to extension.
  c.Browser = {false, false, false, {"Modified", true}, {true, false, false, true, true, true}};
  // 1 << 40 is 1099511627776, which checks that max_preview_bytes round-trips beyond 32 bits.
  c.Preview = {false, true, int64_t{1} << 40, 7};
  c.Behavior = {false, false, false, true};

  auto saved = Save("  ", c);  // blank: the default file
  ASSERT_TRUE(saved) << saved.error().Message();
  std::string def = home + "/.config/duet/duet.toml";
  EXPECT_EQ(*saved, def);
  // A new default file is made 0644 in a 0755 directory.
  EXPECT_EQ(modeOf(def), 0644u);
  EXPECT_EQ(modeOf(home + "/.config/duet"), 0755u);
  auto back = Load("");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Cfg, c);

  // Tables and keys come out in record order.
  std::string text = read(def);
  // Each key must start a line after the previous match, and pos moves just past each hit, so the
  // order is strict; follow_symlinks is matched once under [behavior] and again under [find].
  size_t pos = 0;
  for (const char* h : {"[startup]", "left_path", "right_path", "[ui]", "app_title", "theme",
                        "icon_mode", "show_title_bar", "show_footer", "border", "path_display",
                        "pane_gap", "center_width_percent", "[browser]", "show_hidden", "dirs_first",
                        "human_readable_size", "[browser.sort]", "by", "reverse",
                        "[browser.columns]", "name", "size", "modified", "created", "permissions",
                        "extension", "[preview]", "show_metadata", "wrap_text", "max_preview_bytes",
                        "directory_preview_limit", "[behavior]", "confirm_delete",
                        "confirm_overwrite", "calculate_dir_size_on_space", "follow_symlinks", "[find]",
                        "max_content_bytes", "case_sensitive", "regex", "hidden", "follow_symlinks",
                        "archives"}) {
    size_t at = text.find(std::string("\n") + h, pos ? pos : 0);
    // The first key may begin the file itself, with no newline before it.
    if (pos == 0 && text.starts_with(h)) at = 0;
    ASSERT_NE(at, std::string::npos) << h;
    pos = at + 1;
  }
}

// The saved file holds the normalised values ("NAME" becomes name, an empty title becomes duet)
// while the caller's Config keeps its own. An invalid record returns the bare validation message
// and creates no file.
TEST_F(ConfigTest, SaveNormalisesAndRefusesInvalid) {
  Config c = Default();
  c.Browser.Sort.By = "NAME";
  c.UI.AppTitle = "";
  // The missing parent directories sub/dir are created on the way.
  auto p = Save(work + "/sub/dir/c.toml", c);
  ASSERT_TRUE(p);
  auto back = Load(*p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Cfg.Browser.Sort.By, "name");
  EXPECT_EQ(back->Cfg.UI.AppTitle, "duet");
  EXPECT_EQ(c.Browser.Sort.By, "NAME");  // the caller's record is untouched

  c.UI.PaneGap = 7;
  auto bad = Save(work + "/bad.toml", c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "ui.pane_gap must be between 0 and 4");
  EXPECT_FALSE(fs::exists(work + "/bad.toml"));
}

// Saving through a symlink writes the target, leaves the link in place and keeps the target's 0600
// mode.
TEST_F(ConfigTest, SaveKeepsALinkedFileAndItsMode) {
  write(work + "/dotfiles/duet.toml", "[ui]\ntheme = \"nord\"\n");
  fs::permissions(work + "/dotfiles/duet.toml", fs::perms(0600));
  ASSERT_EQ(symlink((work + "/dotfiles/duet.toml").c_str(), (work + "/link.toml").c_str()), 0);
  Config c = Default();
  c.UI.Theme = "dracula";
  ASSERT_TRUE(Save(work + "/link.toml", c));
  EXPECT_TRUE(fs::is_symlink(work + "/link.toml"));
  EXPECT_EQ(Load(work + "/dotfiles/duet.toml")->Cfg.UI.Theme, "dracula");
  EXPECT_EQ(modeOf(work + "/dotfiles/duet.toml"), 0600u);

  // A private file saved as the theme selector does stays private.
  std::string def = *DefaultUserPath();
  write(def, "[ui]\ntheme = \"nord\"\n");
  fs::permissions(def, fs::perms(0600));
  ASSERT_TRUE(Save("", c));
  EXPECT_EQ(modeOf(def), 0600u);
  EXPECT_EQ(Load("")->Cfg.UI.Theme, "dracula");
}

TEST_F(ConfigTest, SaveErrors) {
  write(work + "/file", "x");
  // A regular file as a path component stops directory creation, and the error names the directory
  // mkdir was making.
  auto r = Save(work + "/file/sub/c.toml", Default());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("mkdir " + work + "/file/sub: ")) << r.error().Message();

  setEnv("XDG_CONFIG_HOME", work + "/x");
  // DefaultUserPath follows XDG_CONFIG_HOME when it is set.
  EXPECT_EQ(*DefaultUserPath(), work + "/x/duet/duet.toml");
}

TEST_F(ConfigTest, LogPlaces) {
  // With TMPDIR unset or empty the log directory is under /tmp; a trailing slash in TMPDIR is not
  // doubled.
  EXPECT_EQ(LogDir(), "/tmp/duet-logs");
  setEnv("TMPDIR", "");
  EXPECT_EQ(LogDir(), "/tmp/duet-logs");
  setEnv("TMPDIR", work + "/t/");
  EXPECT_EQ(LogDir(), work + "/t/duet-logs");

  // TZ is forced to UTC so that timegm and the formatted name agree; the per-user directory name
  // ends with the effective uid.
  setEnv("TZ", "UTC");
  tzset();
  struct tm tm = {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 13;
  tm.tm_hour = 10;
  tm.tm_min = 41;
  tm.tm_sec = 39;
  core::Timestamp t{timegm(&tm), 0};
  EXPECT_EQ(LogFileName(t), "duet-2026-05-13_10-41-39.log");
  EXPECT_EQ(UserLogDir(), work + "/t/duet-logs-" + std::to_string(geteuid()));
}

// StartLog creates TMPDIR and the shared log directory as needed, writes a 0600 file and forces
// the shared directory back to 0700 even after it was opened to everyone. When the shared name is
// a file, or a link to the per-user directory, the per-user directory is used. Each start logs a
// line, then detaches logging before reading the file back.
TEST_F(ConfigTest, StartLogUsesADirectoryOfTheUsersOwn) {
  setEnv("TMPDIR", work + "/tmp");  // missing: made on the way
  core::Timestamp t{1778668899, 0};
  const std::string shared = work + "/tmp/duet-logs", own = UserLogDir();
  const std::string name = "/" + LogFileName(t);
  auto start = [&](const std::string& wantPath) {
    LogSetup s = StartLog(t);
    EXPECT_TRUE(s.Ok);
    // Warnings[0] is streamed only when the list turns out non-empty, so the index is then valid.
    EXPECT_TRUE(s.Warnings.empty()) << s.Warnings[0];
    EXPECT_EQ(s.Path, wantPath);
    core::Log("[INIT] Logging to %s", s.Path);
    core::LogDiscard();
    EXPECT_NE(read(wantPath).find("[INIT] Logging to " + wantPath), std::string::npos);
    EXPECT_EQ(modeOf(wantPath), 0600u);
  };

  start(shared + name);
  EXPECT_EQ(modeOf(shared), 0700u);
  // One of ours that anybody may write to is closed.
  fs::permissions(shared, fs::perms(0777));
  start(shared + name);
  EXPECT_EQ(modeOf(shared), 0700u);

  // The shared name taken by a file, or by a link to a directory of ours:
  // the per-user directory beside it.
  fs::remove_all(shared);
  write(shared, "x");
  start(own + name);
  EXPECT_EQ(modeOf(own), 0700u);
  fs::remove_all(shared);
  fs::create_directory_symlink(own, shared);
  start(own + name);
  EXPECT_TRUE(fs::is_symlink(shared));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the directory to another user";
  // The normal case on a shared machine: another user made the shared one.
  fs::remove_all(shared);
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0777));
  // The shared directory is world-writable but owned by another uid, so StartLog leaves it
  // untouched and empty and uses the per-user one.
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  start(own + name);
  EXPECT_TRUE(fs::is_empty(shared));
}

// With TMPDIR a regular file, neither directory can be made. StartLog returns three warnings, one
// per directory and a last one saying log lines are dropped, and a later Log call writes nothing
// to stderr.
TEST_F(ConfigTest, StartLogWithNoUsableDirectoryDropsTheLog) {
  core::Timestamp t{1778668899, 0};
  write(work + "/blocked", "x");
  setEnv("TMPDIR", work + "/blocked");
  testing::internal::CaptureStderr();
  LogSetup bad = StartLog(t);
  core::Log("[INIT] %s", "dropped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(bad.Ok);
  EXPECT_EQ(bad.Path, "");
  ASSERT_EQ(bad.Warnings.size(), 3u);
  EXPECT_EQ(bad.Warnings[0], "warning: cannot create log dir " + work + "/blocked/duet-logs: mkdir " +
                                 work + "/blocked: not a directory");
  EXPECT_TRUE(bad.Warnings[1].starts_with("warning: cannot create log dir " + UserLogDir() + ": "));
  EXPECT_EQ(bad.Warnings[2], "warning: no log file for this run; log lines are dropped");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the directories to another user";
  setEnv("TMPDIR", work);
  // Both directories exist but belong to another uid, so each is refused as owned by another user
  // and nothing is written into them.
  for (const std::string& d : {LogDir(), UserLogDir()}) {
    fs::create_directory(d);
    ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
  }
  LogSetup taken = StartLog(t);
  EXPECT_FALSE(taken.Ok);
  ASSERT_EQ(taken.Warnings.size(), 3u);
  EXPECT_EQ(taken.Warnings[0],
            "warning: cannot create log dir " + LogDir() + ": mkdir " + LogDir() + ": owned by another user");
  EXPECT_EQ(taken.Warnings[1], "warning: cannot create log dir " + UserLogDir() + ": mkdir " +
                                   UserLogDir() + ": owned by another user");
  EXPECT_TRUE(fs::is_empty(LogDir()) && fs::is_empty(UserLogDir()));
}

// ENOENT and ENOTDIR count as missing, also behind a %w wrapper; EACCES does not.
TEST(ConfigErrors, MissingPathKinds) {
  EXPECT_TRUE(isMissingPathError(core::OsError("stat", "/x", ENOENT)));
  EXPECT_TRUE(isMissingPathError(core::Errorf("wrap: %w", core::OsError("stat", "/x", ENOTDIR))));
  EXPECT_FALSE(isMissingPathError(core::OsError("stat", "/x", EACCES)));
}

}  // namespace
}  // namespace config
