/*
 * Tests session save and load, start-path resolution, and how a saved session is applied to two
 * panes, using the EnvTest home and one log file per test. The session file under the config
 * directory records the active pane and, for each pane, a path, the entry under the cursor and a
 * cursor memory mapping directories to entry names. applySession loads the file and restores each
 * pane whose path is a readable directory. saveSession builds the state from pane snapshots and
 * only logs failures, so several checks read the log file.
 */
#include "config/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "env_fixture.h"

namespace config {
namespace {

namespace fs = std::filesystem;

class SessionTest : public testenv::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    // The log file sits beside work inside the temporary root, so it leaves work empty and is
    // deleted along with the root.
    logPath = work + "/../test.log";
    ASSERT_TRUE(core::LogToFile(logPath));
  }
  void TearDown() override {
    // Logging is detached before the fixture deletes the directory that holds the log file.
    core::LogDiscard();
    EnvTest::TearDown();
  }
  std::string sessionFile() const { return home + "/.config/duet/session.toml"; }
  std::string log() const { return read(logPath); }
  std::string logPath;
};

TEST_F(SessionTest, RoundTripThroughTheDefaultFile) {
  SessionState st;
  st.ActivePane = "right";
  // Spaces, quotes, backslashes, non-ASCII letters, tabs, newlines and an empty key must all
  // survive TOML escaping.
  st.Left = {"/home/u/src", "main.cpp",
             {{"/home/u/src", "main.cpp"}, {"/a b/\"q\"", "naïve \\ name"}, {"", "x"}, {"/n\nl.d", "y"}}};
  st.Right = {"", "", {{"/tmp", "t\tab\nnl"}}};
  ASSERT_TRUE(SaveSession(st));
  EXPECT_EQ(modeOf(sessionFile()), 0644u);
  auto back = LoadSession();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, st);
  // Saving again keeps the bits the user gave the file.
  fs::permissions(sessionFile(), fs::perms(0600));
  ASSERT_TRUE(SaveSession(st));
  EXPECT_EQ(modeOf(sessionFile()), 0600u);

  std::string text = read(sessionFile());
  EXPECT_TRUE(text.starts_with("active_pane = \"right\"\n")) << text;
  // Each pane table comes before its cursor_memory subtable, and left comes before right.
  EXPECT_LT(text.find("[left]"), text.find("[left.cursor_memory]"));
  EXPECT_LT(text.find("[left.cursor_memory]"), text.find("[right]"));

  // The file follows XDG_CONFIG_HOME.
  setEnv("XDG_CONFIG_HOME", work + "/xdg");
  EXPECT_EQ(*DefaultSessionPath(), work + "/xdg/duet/session.toml");
  auto empty = LoadSession();
  ASSERT_TRUE(empty);
  // With no file under the new directory, LoadSession returns an empty state, not an error.
  EXPECT_EQ(*empty, SessionState{});
}

TEST_F(SessionTest, NamesThatAreNotUtf8AreLeftOutRatherThanMangled) {
  SessionState st;
  st.ActivePane = "left";
  // Bytes such as \xe9, \xff and \xfe are not valid UTF-8; on load, the path, name and memory
  // entries holding them are dropped and only /ok survives.
  st.Left = {"/x/caf\xe9", "n\xff", {{"/ok", "fine"}, {"/x/caf\xe9", "a"}, {"/y", "b\xfe"}}};
  ASSERT_TRUE(SaveSession(st));
  auto back = LoadSession();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Left.Path, "");
  EXPECT_EQ(back->Left.EntryName, "");
  EXPECT_EQ(back->Left.CursorMemory, (CursorMemoryMap{{"/ok", "fine"}}));
}

TEST_F(SessionTest, LoadErrors) {
  write(sessionFile(), "active_pane = [\n");
  auto bad = LoadSession();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("parse " + sessionFile() + ": toml: line"))
      << bad.error().Message();
  // A non-string memory value is reported under the key left.cursor_memory./a.
  write(sessionFile(), "[left.cursor_memory]\n\"/a\" = 3\n");
  bad = LoadSession();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "parse " + sessionFile() + ": toml: left.cursor_memory./a: expected string, found integer");
  fs::remove(sessionFile());
  fs::create_directories(sessionFile());
  bad = LoadSession();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("read " + sessionFile() + ": ")) << bad.error().Message();
}

TEST_F(SessionTest, SaveFailsWhenTheDirectoryCannotBeMade) {
  write(home + "/.config", "a file in the way");
  auto s = SaveSession(SessionState{});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("mkdir " + home + "/.config/duet: ")) << s.error().Message();
}

TEST_F(SessionTest, ResolveStartPath) {
  fs::create_directories(home + "/src");
  fs::create_directories(work + "/rel");
  fs::create_directories(work + "/~");
  write(work + "/file", "x");
  struct Case {
    std::string value, want, err;
  };
  // A blank value gives home and surrounding spaces are trimmed. "~/" expands to home, but a lone
  // "~" is a relative name. Relative paths resolve against work and ".." is collapsed, while a
  // missing path or a file is an error.
  const Case cases[] = {
      {"", home, ""},
      {"  ", home, ""},
      {"~/src", home + "/src", ""},
      {" ~/src ", home + "/src", ""},
      {"~", work + "/~", ""},  // a lone tilde is a relative name
      {"rel", work + "/rel", ""},
      {work + "/rel/../rel", work + "/rel", ""},
      {"missing", "", "stat " + work + "/missing: no such file or directory"},
      {"file", "", "startup path is not a directory: " + work + "/file"},
  };
  for (const auto& c : cases) {
    auto r = resolveStartPath(c.value, home);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.value << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

TEST_F(SessionTest, CanReadDir) {
  write(work + "/f", "x");
  EXPECT_TRUE(canReadDir(work));
  EXPECT_EQ(canReadDir(work + "/f").error().Message(), "not a directory: " + work + "/f");
  EXPECT_EQ(canReadDir(work + "/nope").error().Message(),
            "open " + work + "/nope: no such file or directory");
}

// target() lets the apply functions write into path and mem, as the later checks on the panes
// show.
struct Pane {
  std::string path;
  CursorMemoryMap mem;
  PaneTarget target() { return {path, mem}; }
};

TEST_F(SessionTest, ApplyWithoutSessionChangesNothing) {
  Pane l{"/start/l", {}}, r{"/start/r", {}};
  EXPECT_FALSE(applySession(l.target(), r.target()));
  EXPECT_EQ(l.path, "/start/l");
  EXPECT_EQ(r.path, "/start/r");
  EXPECT_NE(log().find("[SESSION] no previous session found"), std::string::npos);

  // A cursor memory without any path is ignored too.
  SessionState st;
  st.Left.CursorMemory = {{"/a", "b"}};
  ASSERT_TRUE(SaveSession(st));
  EXPECT_FALSE(applySession(l.target(), r.target()));
  EXPECT_TRUE(l.mem.empty());
}

// The left path is gone, so the left pane keeps its path and memory. The right pane loses /old,
// because the saved map replaces its own, and gains its restored path mapped to the saved entry
// name.
TEST_F(SessionTest, ApplyRestoresUsablePanesAndSkipsOthers) {
  fs::create_directories(work + "/a");
  write(work + "/file", "x");
  SessionState st;
  st.ActivePane = "right";
  st.Left = {work + "/gone", "x", {{"/q", "r"}}};
  st.Right = {work + "/a", "pick", {{"/other", "o"}}};
  ASSERT_TRUE(SaveSession(st));

  Pane l{"/start/l", {{"/keep", "k"}}}, r{"/start/r", {{"/old", "o"}}};
  EXPECT_TRUE(applySession(l.target(), r.target()));
  EXPECT_EQ(l.path, "/start/l");
  EXPECT_EQ(l.mem, (CursorMemoryMap{{"/keep", "k"}}));
  EXPECT_EQ(r.path, work + "/a");
  EXPECT_EQ(r.mem, (CursorMemoryMap{{"/other", "o"}, {work + "/a", "pick"}}));
  std::string text = log();
  EXPECT_NE(text.find("[SESSION] loaded: active=right left=" + work + "/gone right=" + work + "/a"),
            std::string::npos) << text;
  EXPECT_NE(text.find("[SESSION] skip pane path=" + work + "/gone: open " + work +
                      "/gone: no such file or directory"),
            std::string::npos) << text;

  // Only "right" exactly makes the right pane active; a file is skipped.
  st.ActivePane = "Right";
  st.Right = {work + "/file", "", {}};
  ASSERT_TRUE(SaveSession(st));
  Pane l2{"/l", {}}, r2{"/r", {}};
  EXPECT_FALSE(applySession(l2.target(), r2.target()));
  EXPECT_EQ(r2.path, "/r");
  EXPECT_NE(log().find("skip pane path=" + work + "/file: not a directory: " + work + "/file"),
            std::string::npos);
}

TEST_F(SessionTest, ApplyPaneKeepsOwnMemoryWhenSavedOneIsEmpty) {
  Pane p{"/s", {{"/keep", "k"}}};
  // "a/../." resolves to work. An empty saved map keeps the pane's own entries, and the entry name
  // is still added under the resolved path.
  EXPECT_TRUE(applyPaneSession(p.target(), "a/../.", "sel", {}));
  EXPECT_EQ(p.path, work);
  EXPECT_EQ(p.mem, (CursorMemoryMap{{"/keep", "k"}, {work, "sel"}}));
  // An empty path applies nothing and leaves the pane as it was.
  EXPECT_FALSE(applyPaneSession(p.target(), "", "x", {{"/z", "z"}}));
  EXPECT_EQ(p.path, work);
}

// saveSession adds each pane's path and entry name to a copy of its memory. A remote pane's path
// is saved empty but its memory entry is kept, and the logged counts include the added entries.
TEST_F(SessionTest, SaveSessionCollectsPanes) {
  CursorMemoryMap lm{{"/l/old", "o"}};
  CursorMemoryMap rm;
  PaneSnapshot left{"/l/now", false, &lm, "file.txt"};
  PaneSnapshot right{"/remote/dir", true, &rm, "r.bin"};
  saveSession("left", left, right);
  EXPECT_EQ(lm, (CursorMemoryMap{{"/l/old", "o"}}));  // the pane's own table is untouched

  auto st = LoadSession();
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->ActivePane, "left");
  EXPECT_EQ(st->Left.Path, "/l/now");
  EXPECT_EQ(st->Left.EntryName, "file.txt");
  EXPECT_EQ(st->Left.CursorMemory, (CursorMemoryMap{{"/l/old", "o"}, {"/l/now", "file.txt"}}));
  EXPECT_EQ(st->Right.Path, "");  // remote panes start at their configured directory
  EXPECT_EQ(st->Right.CursorMemory, (CursorMemoryMap{{"/remote/dir", "r.bin"}}));
  std::string text = log();
  EXPECT_NE(text.find("[SESSION] pane right is in remote mode, clearing saved path"),
            std::string::npos);
  EXPECT_NE(text.find("[SESSION] saved: active=left left=/l/now right=/remote/dir cursorMem "
                      "left=2 right=1"),
            std::string::npos) << text;

  // No entry under the cursor: empty name, nothing recorded.
  PaneSnapshot bare{"/b", false, nullptr, std::nullopt};
  saveSession("right", bare, bare);
  st = LoadSession();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Left.EntryName, "");
  EXPECT_TRUE(st->Left.CursorMemory.empty());

  // A failed save is only logged.
  fs::remove_all(home + "/.config");
  write(home + "/.config", "x");
  saveSession("left", bare, bare);
  EXPECT_NE(log().find("[SESSION] save failed: mkdir " + home + "/.config/duet: "), std::string::npos);
}

}  // namespace
}  // namespace config
