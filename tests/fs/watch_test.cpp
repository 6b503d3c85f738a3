// Directory watching against the real kernel.
#include "fs/watch.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>

#include "fs_fixture.h"

namespace {

using fstest::MakeTempDir;
using fstest::Write;
using Dirs = std::vector<std::string>;

// Each test gets directories a and b under a fresh root. a starts with a file named old, which the
// first test later moves into b.
class DirWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("duet-watch");
    a = root + "/a";
    b = root + "/b";
    mkdir(a.c_str(), 0755);
    mkdir(b.c_str(), 0755);
    Write(a + "/old", "1");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root, a, b;
};

// Changed returns the watched directories changed since the last call and then forgets them. Each
// change to the listing of a is therefore reported once, and never for b.
TEST_F(DirWatcherTest, EachKindOfChangeIsSeenOnceAndOnlyForItsDirectory) {
  vfs::DirWatcher w;
  ASSERT_TRUE(w.Add(a));
  ASSERT_TRUE(w.Add(b));
  EXPECT_EQ(w.Changed(), Dirs{});
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"create", [&] { Write(a + "/new", "x"); }},
      {"modify", [&] { Write(a + "/new", "longer"); }},
      {"rename", [&] { rename((a + "/new").c_str(), (a + "/renamed").c_str()); }},
      {"mode", [&] { chmod((a + "/renamed").c_str(), 0600); }},
      {"delete", [&] { unlink((a + "/renamed").c_str()); }},
      {"subdirectory", [&] { mkdir((a + "/sub").c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(w.Changed(), Dirs{a}) << c.what;
    EXPECT_EQ(w.Changed(), Dirs{}) << c.what << ": read twice";
  }
  // A change inside a subdirectory is not a change of the listing.
  Write(a + "/sub/deep", "x");
  EXPECT_EQ(w.Changed(), Dirs{});
  // Moving an entry from one watched directory to the other touches both.
  rename((a + "/old").c_str(), (b + "/old").c_str());
  // A move between the two watched directories reports both, a before b.
  EXPECT_EQ(w.Changed(), (Dirs{a, b}));
}

// Adding the same directory twice keeps one watch with two users. The first Remove leaves it
// reporting, and the second ends it.
TEST_F(DirWatcherTest, SharedDirectoryIsWatchedUntilItsLastUserLetsGo) {
  vfs::DirWatcher w;
  ASSERT_TRUE(w.Add(a));
  ASSERT_TRUE(w.Add(a));
  EXPECT_EQ(w.Count(), 1u);
  w.Remove(a);
  Write(a + "/x", "1");
  EXPECT_EQ(w.Changed(), Dirs{a});
  w.Remove(a);
  EXPECT_FALSE(w.Watching(a));
  Write(a + "/y", "1");
  EXPECT_EQ(w.Changed(), Dirs{});
}

TEST_F(DirWatcherTest, LimitAndMissingDirectoryAreErrors) {
  // A limit of one directory makes the second Add fail with a limit error. A missing directory
  // fails with a different error that carries the system text.
  vfs::DirWatcher w(1);
  ASSERT_TRUE(w.Add(a));
  auto st = w.Add(b);
  ASSERT_FALSE(st);
  EXPECT_TRUE(vfs::DirWatcher::LimitReached(st.error()));
  auto missing = vfs::DirWatcher().Add(root + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(vfs::DirWatcher::LimitReached(missing.error()));
  EXPECT_NE(missing.error().Message().find("no such file"), std::string::npos);
}

// A removed directory is reported as changed. Remove still forgets it after the kernel has dropped
// its watch.
TEST_F(DirWatcherTest, RemovedDirectoryIsReportedAndForgettable) {
  vfs::DirWatcher w;
  ASSERT_TRUE(w.Add(b));
  std::filesystem::remove_all(b);
  EXPECT_EQ(w.Changed(), Dirs{b});
  w.Remove(b);  // the kernel dropped its watch already
  EXPECT_EQ(w.Count(), 0u);
}

}  // namespace
