#include "fs/ops.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "common/shell.h"
#include "core/file.h"
#include "core/path.h"
#include "core/process.h"
#include "fs_fixture.h"
#include "fs/copy.h"

namespace {

using namespace fstest;

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    umask(022);
    dir_ = MakeTempDir("duet-ops-test");
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ + "/home";
    work_ = home_ + "/work";
    ASSERT_TRUE(core::MkdirAll(work_, 0755));
    const char* old = getenv("HOME");
    oldHome_ = old ? old : "";
    setenv("HOME", home_.c_str(), 1);
    trash_ = home_ + "/.local/share/Trash";
  }
  void TearDown() override {
    setenv("HOME", oldHome_.c_str(), 1);
    ASSERT_TRUE(vfs::removeAll(dir_, true));
  }
  std::string dir_, home_, work_, trash_, oldHome_;
};

TEST_F(OpsTest, TrashTwiceWithTheSameName) {
  Write(work_ + "/a.txt", "first");
  ASSERT_TRUE(vfs::MoveToTrash(work_ + "/a.txt"));
  Write(work_ + "/a.txt", "second");
  // Trashed from a relative path: the info file still holds the absolute one.
  char* cwdp = get_current_dir_name();
  std::string cwd = cwdp;
  free(cwdp);
  ASSERT_EQ(chdir(work_.c_str()), 0);
  auto s = vfs::MoveToTrash("a.txt");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(s) << s.error().Message();

  EXPECT_FALSE(Exists(work_ + "/a.txt"));
  EXPECT_EQ(Read(trash_ + "/files/a.txt"), "first");
  EXPECT_EQ(Read(trash_ + "/files/a.txt.1"), "second");
  EXPECT_EQ(Mode(trash_ + "/files") & 0777, 0700u);
  EXPECT_EQ(Mode(trash_ + "/info") & 0777, 0700u);
  const std::regex date(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
  for (const char* name : {"a.txt", "a.txt.1"}) {
    std::string info = trash_ + "/info/" + name + ".trashinfo";
    EXPECT_EQ(Mode(info) & 0777, 0600u);
    std::string text = Read(info);
    const std::string head = "[Trash Info]\nPath=" + work_ + "/a.txt\nDeletionDate=";
    ASSERT_TRUE(text.starts_with(head)) << text;
    std::string rest = text.substr(head.size());
    ASSERT_TRUE(rest.ends_with("\n")) << text;
    EXPECT_TRUE(std::regex_match(rest.substr(0, rest.size() - 1), date)) << text;
  }
}

TEST_F(OpsTest, TrashNamesTakenByLinksAndStaleInfoFiles) {
  ASSERT_TRUE(core::MkdirAll(trash_ + "/files", 0700));
  // A dangling link in the trash is a trashed item whose name is taken.
  ASSERT_EQ(symlink("gone", (trash_ + "/files/n").c_str()), 0);
  Write(trash_ + "/info/n.1.trashinfo", "stale");
  Write(work_ + "/n", "data");
  ASSERT_TRUE(vfs::MoveToTrash(work_ + "/n"));
  EXPECT_EQ(Read(trash_ + "/files/n.1"), "data");
  EXPECT_TRUE(S_ISLNK(Mode(trash_ + "/files/n")));
  EXPECT_TRUE(Read(trash_ + "/info/n.1.trashinfo").starts_with("[Trash Info]\nPath=" + work_ + "/n\n"));
}

TEST_F(OpsTest, TrashInfoKeepsOneLinePerKey) {
  // A line break in a name must not add a line (a forged "Path=") to the info
  // file; "%" is encoded so a decoding restore gets the name back.
  const std::string name = "100% x\nPath=evil";
  Write(work_ + "/" + name, "data");
  ASSERT_TRUE(vfs::MoveToTrash(work_ + "/" + name));
  std::string text = Read(trash_ + "/info/" + name + ".trashinfo");
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + work_ + "/100%25 x%0APath=evil\nDeletionDate="))
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(OpsTest, TrashADirectoryInOneRename) {
  Write(work_ + "/proj/a/b", "deep");
  struct stat before;
  ASSERT_EQ(stat((work_ + "/proj").c_str(), &before), 0);
  ASSERT_TRUE(vfs::MoveToTrash(work_ + "/proj"));
  struct stat after;
  ASSERT_EQ(stat((trash_ + "/files/proj").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Read(trash_ + "/files/proj/a/b"), "deep");
}

TEST_F(OpsTest, TrashFailures) {
  // The info file cannot be written: the item goes back where it was.
  ASSERT_TRUE(core::MkdirAll(trash_ + "/info/y.trashinfo", 0700));
  Write(work_ + "/y", "back");
  auto s = vfs::MoveToTrash(work_ + "/y");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("cannot write trash info: open " + trash_ +
                                              "/info/y.trashinfo: "))
      << s.error().Message();
  EXPECT_EQ(Read(work_ + "/y"), "back");
  EXPECT_FALSE(Exists(trash_ + "/files/y"));
}

// Runs fn in a child with a fresh memory file system mounted at dir (its
// own mount namespace); the child's exit status, or -1 when mounting is
// not allowed here.
int withMount(const std::string& dir, const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("duet-test", dir.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
      _exit(100);
    _exit(fn());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) == 100) return -1;
  return WEXITSTATUS(st);
}

// Items on another file system than the home directory go to the trash of
// that file system's top directory, as other file managers look for it;
// where none can be made, the error says so (and nothing moves).
TEST_F(OpsTest, TrashOnAnotherFileSystem) {
  const std::string top = dir_ + "/mnt";
  ASSERT_TRUE(core::MkdirAll(top, 0755));
  const std::string uid = std::to_string(getuid());
  auto check = [](bool ok) { return ok ? 0 : 1; };
  // No shared trash: $topdir/.Trash-$uid, made 0700; info paths relative.
  int rc = withMount(top, [&] {
    Write(top + "/sub/f.txt", "gone");
    if (!vfs::MoveToTrash(top + "/sub/f.txt")) return 2;
    std::string own = top + "/.Trash-" + uid;
    std::string info = Read(own + "/info/f.txt.trashinfo");
    return check((Mode(own) & 07777) == 0700 && Read(own + "/files/f.txt") == "gone" && !Exists(top + "/sub/f.txt") &&
                 info.starts_with("[Trash Info]\nPath=sub/f.txt\nDeletionDate="));
  });
  if (rc < 0) GTEST_SKIP() << "mounting a file system is not allowed here";
  EXPECT_EQ(rc, 0);
  // A sticky shared .Trash: $topdir/.Trash/$uid. Without the sticky bit it
  // is not trusted.
  EXPECT_EQ(withMount(top,
                      [&] {
                        mkdir((top + "/.Trash").c_str(), 01777);
                        chmod((top + "/.Trash").c_str(), 01777);
                        Write(top + "/g.txt", "g");
                        return check(vfs::MoveToTrash(top + "/g.txt") &&
                                     Read(top + "/.Trash/" + uid + "/files/g.txt") == "g");
                      }),
            0);
  EXPECT_EQ(withMount(top,
                      [&] {
                        mkdir((top + "/.Trash").c_str(), 0777);
                        chmod((top + "/.Trash").c_str(), 0777);
                        Write(top + "/h.txt", "h");
                        return check(vfs::MoveToTrash(top + "/h.txt") &&
                                     Read(top + "/.Trash-" + uid + "/files/h.txt") == "h" &&
                                     !Exists(top + "/.Trash/" + uid));
                      }),
            0);
  // Read-only: no trash can be made.
  EXPECT_EQ(withMount(top,
                      [&] {
                        Write(top + "/f.txt", "stays");
                        if (mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 3;
                        auto s = vfs::MoveToTrash(top + "/f.txt");
                        return check(!s && vfs::IsNoTrash(s.error()) &&
                                     s.error().Message() ==
                                         "cannot trash f.txt: no trash on this file system (" + top + ")" &&
                                     Read(top + "/f.txt") == "stays");
                      }),
            0);
}

TEST_F(OpsTest, RenameRefusals) {
  Write(work_ + "/a", "a");
  Write(work_ + "/b", "b");
  struct Case {
    std::string name, message;
  } cases[] = {
      {"a", "source and target are the same: " + work_ + "/a"},
      {"x/../a", "source and target are the same: " + work_ + "/a"},
      {"b", "target already exists: " + work_ + "/b"},
      {"", "invalid target name"},
      {".", "invalid target name"},
      {"..", "target already exists: " + home_},
  };
  for (const auto& c : cases) {
    auto r = vfs::RenamePath(work_ + "/a", c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.message) << c.name;
  }
  EXPECT_EQ(Read(work_ + "/a"), "a");
  EXPECT_EQ(Read(work_ + "/b"), "b");
  // Only the last element counts: renaming never moves to another directory.
  auto r = vfs::RenamePath(work_ + "/a", "sub/ new name ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, work_ + "/ new name ");
  EXPECT_EQ(Read(*r), "a");
  auto gone = vfs::RenamePath(work_ + "/missing", "c");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(core::IsNotExist(gone.error()));
}

TEST_F(OpsTest, MakeDirAndDeletePath) {
  auto r = vfs::MakeDir(work_, "x/y/z");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, work_ + "/x/y/z");
  EXPECT_EQ(Mode(*r) & 0777, 0755u);
  EXPECT_TRUE(vfs::MakeDir(work_, "x/y"));
  Write(work_ + "/file", "f");
  auto f = vfs::MakeDir(work_, "file");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "mkdir " + work_ + "/file: not a directory");

  Write(work_ + "/x/y/z/leaf", "l");
  ASSERT_EQ(symlink(work_.c_str(), (work_ + "/x/loop").c_str()), 0);
  EXPECT_TRUE(vfs::DeletePath(work_ + "/x"));
  EXPECT_FALSE(Exists(work_ + "/x"));
  EXPECT_TRUE(Exists(work_ + "/file"));  // the link was removed, not followed
  EXPECT_TRUE(vfs::DeletePath(work_ + "/x"));
  EXPECT_TRUE(vfs::DeletePath(work_ + "/file"));
  EXPECT_FALSE(Exists(work_ + "/file"));
}

// A cancel inside one big directory stops between entries; the count of
// what went is exact.
TEST_F(OpsTest, CancelledDeleteStopsInsideATree) {
  for (int d = 0; d < 4; d++)
    for (int f = 0; f < 50; f++) Write(work_ + "/big/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
  auto total = vfs::CountEntries(work_ + "/big");
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 1 + 4 + 200);
  core::CancelSource cs;
  int64_t removed = 0;
  auto s = vfs::DeletePath(work_ + "/big", cs.Token(), [&](int64_t n) {
    removed = n;
    if (n == 60) cs.Cancel();
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(core::IsCancelled(s.error()));
  EXPECT_EQ(removed, 60);
  auto left = vfs::CountEntries(work_ + "/big");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, *total - removed);
}

TEST_F(OpsTest, TrashInfoEncodesBytesThatAreNotAscii) {
  const std::string bad = "caf\xe9";  // Latin-1, not UTF-8
  const std::string good = "\xc3\xbc.txt";  // ü.txt
  Write(work_ + "/" + bad, "x");
  Write(work_ + "/" + good, "y");
  Write(work_ + "/plain.txt", "z");
  for (const auto& n : {bad, good, std::string("plain.txt")}) ASSERT_TRUE(vfs::MoveToTrash(work_ + "/" + n));
  EXPECT_TRUE(Read(trash_ + "/info/" + bad + ".trashinfo").starts_with("[Trash Info]\nPath=" + work_ + "/caf%E9\n"));
  EXPECT_TRUE(Read(trash_ + "/info/" + good + ".trashinfo").starts_with("[Trash Info]\nPath=" + work_ + "/%C3%BC.txt\n"));
  if (core::FindTool("trash-list").empty()) GTEST_SKIP() << "trash-list is not installed";
  // Another trash tool reads the whole trash back.
  int status = -1;
  std::string listed = testutil::Shell("trash-list 2>&1", &status);
  EXPECT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find(work_ + "/plain.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find(work_ + "/" + good), std::string::npos) << listed;
  EXPECT_NE(listed.find(work_ + "/caf"), std::string::npos) << listed;
}

TEST_F(OpsTest, DeletePathRefusesPathsEndingInDots) {
  Write(work_ + "/dir/sub/f", "f");
  for (const std::string& p : {work_ + "/dir/sub/..", work_ + "/dir/sub/.", work_ + "/dir/sub/../", std::string("."),
                               std::string("..")}) {
    auto s = vfs::DeletePath(p);
    ASSERT_FALSE(s) << p;
    EXPECT_EQ(s.error().Message(), "refusing to delete " + p + ": the path ends in \".\" or \"..\"");
  }
  EXPECT_EQ(Read(work_ + "/dir/sub/f"), "f");
  // Dots inside a path are fine: it names what it names.
  EXPECT_TRUE(vfs::DeletePath(work_ + "/dir/sub/../sub"));
  EXPECT_FALSE(Exists(work_ + "/dir/sub"));
  EXPECT_TRUE(Exists(work_ + "/dir"));
}

}  // namespace
