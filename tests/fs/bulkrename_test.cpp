// Renaming many entries from an edited list: the checks, and carrying the
// renames out on disk so that nothing is lost.
#include "fs/attrs/bulkrename.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/renameplan.h"
#include "fs/copy.h"
#include "fs/dirread.h"
#include "fs_fixture.h"

namespace {

using namespace fstest;
using core::RenamePair;
using Names = std::vector<std::string>;

TEST(RenamePlan, RefusedLists) {
  const Names old = {"a", "b", "c"};
  // The directory listing holds the three names being renamed plus "other", which no list line may
  // take because it stays where it is.
  const Names dir = {"a", "b", "c", "other"};
  const std::vector<std::pair<Names, std::string>> cases = {
      {{"a", "b"}, "Expected 3 names, found 2"},
      {{"a", "b", "c", "d"}, "Expected 3 names, found 4"},
      {{"a", "", "c"}, "Line 2 is empty"},
      {{"/", "b", "c"}, "Line 1: \"/\" cannot be a name"},
      {{"a", ".", "c"}, "Line 2: \".\" cannot be a name"},
      {{"a", "b", ".."}, "Line 3: \"..\" cannot be a name"},
      {{"a", "x/y", "c"}, "Line 2: \"x/y\" cannot be a name"},
      {{"x", "b", "x"}, "Lines 1 and 3 both give \"x\""},
      {{"b", "b", "c"}, "Lines 1 and 2 both give \"b\""},  // b keeps its name
      {{"a", "other", "c"}, "Line 2: \"other\" already exists"},
  };
  for (const auto& [lines, want] : cases) {
    auto plan = core::PlanRename(old, lines, dir);
    // ASSERT_FALSE ends the test at the first list that is unexpectedly accepted, because reading
    // error() from a successful plan would not be valid; the expected text is streamed so the
    // report names the case.
    ASSERT_FALSE(plan) << want;
    EXPECT_EQ(plan.error().Message(), want);
  }
}

TEST(RenamePlan, UnchangedLinesAreLeftOutAndNamesMayTradePlaces) {
  // a and b trade names, which is allowed because both are in the list being renamed, while c is
  // unchanged and left out; "z" exists but no line asks for it, and the pairs come back in list
  // order.
  auto plan = core::PlanRename({"a", "b", "c", "d"}, {"b", "a", "c", "e"}, {"a", "b", "c", "d", "z"});
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (std::vector<RenamePair>{{"a", "b"}, {"b", "a"}, {"d", "e"}}));
  // A list identical to the old names is accepted and yields an empty plan rather than an error.
  EXPECT_TRUE(core::PlanRename({"a"}, {"a"}, {"a"})->empty());
}

TEST(RenamePlan, NameLines) {
  // A trailing newline adds no empty last name, but a blank line in the middle stays as an empty
  // entry, which PlanRename then refuses as an empty line.
  EXPECT_EQ(core::SplitNameLines("a\nb\n"), (Names{"a", "b"}));
  EXPECT_EQ(core::SplitNameLines("a\nb"), (Names{"a", "b"}));
  EXPECT_EQ(core::SplitNameLines("a\n\nb\n"), (Names{"a", "", "b"}));
  EXPECT_EQ(core::SplitNameLines("a\r\nb\r\n"), (Names{"a", "b"}));
  EXPECT_EQ(core::SplitNameLines("a\r\nb\n"), (Names{"a\r", "b"}));  // not every line: kept as typed
  EXPECT_EQ(core::SplitNameLines(""), Names{});
  // Names holding a line break cannot be listed one per line, so they are refused up front; the
  // message shows the break escaped as \n.
  EXPECT_EQ(core::CheckEditableNames({"ok", "two\nlines"}).error().Message(),
            "Cannot rename \"two\\nlines\": the name holds a line break");
}

class BulkRenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("duet-bulkrename-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { ASSERT_TRUE(vfs::removeAll(dir_, true)); }
  // Each file holds its original name, so any loss or mix-up shows.
  void make(const Names& names) {
    // Write puts each name into its own file as the contents, e.g. file "a" holds "a".
    for (const auto& n : names) Write(dir_ + "/" + n, n);
  }
  // name -> contents of everything in the directory.
  std::map<std::string, std::string> state() const {
    // A std::map is ordered by name, so comparisons do not depend on the order the directory is
    // read in.
    std::map<std::string, std::string> out;
    int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    auto names = vfs::ReadDirNames(fd, dir_);
    close(fd);
    for (const auto& d : *names) out[d.name] = Read(dir_ + "/" + d.name);
    return out;
  }
  std::string dir_;
};

TEST_F(BulkRenameTest, CyclesSwapsAndChains) {
  make({"a", "b", "c", "x", "y", "p", "q"});
  const Names old = {"a", "b", "c", "x", "y", "p", "q"};
  // Expected contents show each file under its new name: the file that held "a" is now called "b",
  // and the chain moves q to the free name r before p takes q.
  const Names lines = {"b", "c", "a", "y", "x", "q", "r"};  // a cycle of three, a swap, a chain
  auto plan = vfs::PlanRenameIn(dir_, old, lines);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(vfs::ApplyRenameIn(dir_, *plan));
  EXPECT_EQ(state(), (std::map<std::string, std::string>{
                         {"b", "a"}, {"c", "b"}, {"a", "c"}, {"y", "x"}, {"x", "y"}, {"q", "p"}, {"r", "q"}}));
}

TEST_F(BulkRenameTest, AFailureMidwayPutsEverythingBack) {
  const Names old = {"a", "b", "c", "x", "y", "p", "q"};
  const Names lines = {"b", "c", "a", "y", "x", "q", "r"};
  make(old);
  const auto before = state();
  // The old names double as the directory listing, since nothing else is in the fixture directory.
  auto plan = core::PlanRename(old, lines, old);
  ASSERT_TRUE(plan);
  const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  int temps = 0;
  // The counter is never reset, so every run, the counting one included, gets parking names it has
  // not used before.
  auto temp = [&] { return ".park" + std::to_string(temps++); };
  // The renames made by a full run, then a run failing at each of them in turn.
  int total = 0;
  {
    // A dry run whose callback only counts, so total is the number of renames a full run makes,
    // temporaries included.
    auto count = [&](const std::string&, const std::string&) -> core::Status { total++; return {}; };
    ASSERT_TRUE(core::ApplyRenamePlan(*plan, count, temp));
  }
  for (int failAt = 1; failAt <= total; failAt++) {
    SCOPED_TRACE(failAt);
    int calls = 0;
    bool undoing = false;
    auto rename = [&](const std::string& from, const std::string& to) -> core::Status {
      // Only the failAt-th forward call fails; once undoing is set, every later call is the
      // rollback and really renames on disk.
      if (!undoing && ++calls == failAt) {
        undoing = true;
        return core::Fail(core::Error("injected"));
      }
      // RENAME_NOREPLACE makes a rename onto an existing name fail instead of replacing it, so a
      // rollback that clashed would show up as an error.
      if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) != 0)
        return core::Fail(core::OsError("rename", from, errno));
      return {};
    };
    auto s = core::ApplyRenamePlan(*plan, rename, temp);
    ASSERT_FALSE(s);
    // The injected error, not any rollback result, must be what the caller sees, and the directory
    // must match its state before the run.
    EXPECT_EQ(s.error().Message(), "injected");
    EXPECT_EQ(state(), before);
  }
  close(fd);
}

TEST_F(BulkRenameTest, ANameTakenAfterPlanningIsNotReplaced) {
  make({"a", "b"});
  auto plan = vfs::PlanRenameIn(dir_, {"a", "b"}, {"b", "new"});
  ASSERT_TRUE(plan);
  // "new" is taken only after planning, so the plan was valid when made.
  Write(dir_ + "/new", "someone else's");
  auto s = vfs::ApplyRenameIn(dir_, *plan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "target already exists: " + dir_ + "/new");
  // Neither a nor b ends up renamed, and the intruding file keeps its contents.
  EXPECT_EQ(state(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"new", "someone else's"}}));
}

TEST_F(BulkRenameTest, CancelPutsBack) {
  make({"a", "b"});
  core::CancelSource cs;
  cs.Cancel();
  // The token is cancelled before the call, so the swap must not be left half done.
  auto s = vfs::ApplyRenameIn(dir_, {{"a", "b"}, {"b", "a"}}, cs.Token());
  ASSERT_FALSE(s);
  EXPECT_TRUE(core::IsCancelled(s.error()));
  EXPECT_EQ(state(), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}}));
}

TEST_F(BulkRenameTest, NamesFile) {
  auto path = vfs::WriteNamesFile({"one", "two words", "ünï"}, dir_);
  ASSERT_TRUE(path) << path.error().Message();
  // The list file is created readable and writable by its owner only.
  EXPECT_EQ(Mode(*path) & 07777, 0600u);
  EXPECT_EQ(Read(*path), "one\ntwo words\nünï\n");
  Write(*path, "uno\ndos", 0600);
  EXPECT_EQ(*vfs::ReadNamesFile(*path), (Names{"uno", "dos"}));
  // A limit of 4 is below the 7 bytes now in the file ("uno\ndos"), which gives the too-large
  // error.
  EXPECT_EQ(vfs::ReadNamesFile(*path, 4).error().Message(), *path + ": too large for a list of names");
  // Removed so the directory listing taken next does not include it.
  unlink(path->c_str());

  const auto before = state();
  auto refused = vfs::WriteNamesFile({"fine", "bad\nname"}, dir_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Cannot rename \"bad\\nname\": the name holds a line break");
  // The refusal comes before any file is created.
  EXPECT_EQ(state(), before);  // nothing written
}

}  // namespace
