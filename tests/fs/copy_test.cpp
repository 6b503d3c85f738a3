/*
 * Tests copying and moving files, links, special files and trees through the vfs copy functions,
 * including refusals, progress reports, cancellation and clean-up after failure. Each test gets a
 * fresh temporary directory holding src and dst from CopyTest, and a Recorder captures every
 * progress snapshot for checks on stages and counts. Failure paths are checked against exact error
 * text and against the disk afterwards: no partial target, no leftover temporary, no lost source.
 * Tests needing a second file system, a tmpfs mount, device nodes or an unprivileged user skip
 * when the environment cannot provide it.
 */
#include "fs/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/path.h"
#include "fs/dirread.h"
#include "fs_fixture.h"

namespace {

using namespace fstest;

using vfs::CopyProgress;

std::string LinkText(const std::string& path) {
  char buf[4096];
  // readlink does not add a terminating NUL, so only the n bytes it returns are used; a non-link
  // gives a marker string so comparisons fail visibly.
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("<not a link>") : std::string(buf, static_cast<size_t>(n));
}

struct Recorder {
  std::vector<CopyProgress> snaps;
  vfs::ProgressCallback Fn() {
    // The callback captures this, so the Recorder must outlive any copy that was handed Fn().
    return [this](CopyProgress p) { snaps.push_back(std::move(p)); };
  }
};

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed umask keeps created modes independent of the environment, so mode checks such as
    // 0750 and 0755 hold.
    umask(022);
    dir_ = MakeTempDir("duet-copy-test");
    ASSERT_FALSE(dir_.empty());
    // Widened so the tests that run as an unprivileged user can reach src_ and dst_ below it.
    chmod(dir_.c_str(), 0755);
    src_ = dir_ + "/src";
    dst_ = dir_ + "/dst";
    ASSERT_TRUE(core::MkdirAll(src_, 0755));
    ASSERT_TRUE(core::MkdirAll(dst_, 0755));
  }
  void TearDown() override { ASSERT_TRUE(vfs::removeAll(dir_, true)); }

  std::string dir_, src_, dst_;
  // Default-constructed and never cancelled; passed where a test wants no cancellation.
  core::CancelToken never_;
};

// A link counts as one file of zero bytes and an empty directory as none; the tree holds a, b, c
// and l, four files, with 1+2+3=6 bytes.
TEST_F(CopyTest, CopyStatsCountsFilesAndBytes) {
  Write(src_ + "/f.txt", "hello");
  symlink("nowhere", (src_ + "/link").c_str());
  mkdir((src_ + "/empty").c_str(), 0755);
  Write(src_ + "/tree/a", "1");
  Write(src_ + "/tree/sub/b", "22");
  Write(src_ + "/tree/sub/deeper/c", "333");
  mkdir((src_ + "/tree/emptysub").c_str(), 0755);
  symlink("../f.txt", (src_ + "/tree/l").c_str());

  struct Case {
    std::string path;
    int64_t files, bytes;
  } cases[] = {
      {src_ + "/f.txt", 1, 5},
      {src_ + "/link", 1, 0},
      {src_ + "/empty", 0, 0},
      {src_ + "/tree", 4, 6},  // regular files' bytes; the link adds none
  };
  for (const auto& c : cases) {
    auto s = vfs::CopyStats(c.path);
    ASSERT_TRUE(s) << c.path << ": " << s.error().Message();
    EXPECT_EQ(s->FilesTotal, c.files) << c.path;
    EXPECT_EQ(s->BytesTotal, c.bytes) << c.path;
  }
  auto missing = vfs::CopyStats(src_ + "/nope");
  ASSERT_FALSE(missing);
  // A missing source is reported as not-existing, with the failing stat call and path at the start
  // of the message.
  EXPECT_TRUE(core::IsNotExist(missing.error()));
  EXPECT_TRUE(missing.error().Message().starts_with("stat " + src_ + "/nope: "))
      << missing.error().Message();
}

TEST_F(CopyTest, FileIntoItsOwnDirectoryIsRefused) {
  Write(src_ + "/a.txt", "data");
  for (bool overwrite : {false, true}) {
    // Copying a.txt into its own directory would make it its own target, so it is refused whether
    // or not overwrite is set.
    auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/a.txt", src_, overwrite, {}, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "source and target are the same: " + src_ + "/a.txt");
    auto m = vfs::MovePathWithProgressContext(never_, src_ + "/a.txt", src_ + "/", overwrite, {}, nullptr);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), "source and target are the same: " + src_ + "/a.txt");
  }
  // The same entry reached through a linked directory must not be replaced.
  ASSERT_EQ(symlink(src_.c_str(), (dir_ + "/alias").c_str()), 0);
  auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/a.txt", dir_ + "/alias", true, {}, nullptr);
  ASSERT_FALSE(r);
  // The message names the path as reached through the link, and the source keeps its contents.
  EXPECT_EQ(r.error().Message(), "source and target are the same: " + dir_ + "/alias/a.txt");
  EXPECT_EQ(Read(src_ + "/a.txt"), "data");
}

TEST_F(CopyTest, ExistingTargetNeedsOverwrite) {
  Write(src_ + "/a", "new contents");
  Write(dst_ + "/a/old/file", "old");  // a tree where the file goes
  auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/a", dst_, false, {}, nullptr);
  ASSERT_FALSE(r);
  // Without overwrite, an existing directory where the file would go is refused and its tree is
  // left alone.
  EXPECT_EQ(r.error().Message(), "target already exists: " + dst_ + "/a");
  EXPECT_EQ(Read(dst_ + "/a/old/file"), "old");

  r = vfs::CopyPathWithProgressContext(never_, src_ + "/a", dst_, true, {}, nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, dst_ + "/a");
  EXPECT_EQ(Read(dst_ + "/a"), "new contents");

  // A dangling link at the target exists too.
  symlink("missing", (dst_ + "/b").c_str());
  Write(src_ + "/b", "b");
  // The link points nowhere but still counts as existing, so the move without overwrite is refused
  // and the source stays.
  auto exists = vfs::PathExists(dst_ + "/b");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  r = vfs::MovePathWithProgressContext(never_, src_ + "/b", dst_, false, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "target already exists: " + dst_ + "/b");
  EXPECT_TRUE(Exists(src_ + "/b"));
}

TEST_F(CopyTest, ReplacingADirectoryThatHoldsTheSourceIsRefused) {
  Write(dir_ + "/x/y/y/file", "keep me");
  // Copying x/y/y into x would replace x/y, which contains the source itself, so it is refused
  // even with overwrite and the file survives.
  auto r = vfs::CopyPathWithProgressContext(never_, dir_ + "/x/y/y", dir_ + "/x", true, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "cannot replace " + dir_ + "/x/y: it holds the source");
  EXPECT_EQ(Read(dir_ + "/x/y/y/file"), "keep me");
}

TEST_F(CopyTest, SymbolicLinksAreRecreatedNotFollowed) {
  Write(src_ + "/real/inner", "x");
  symlink("real", (src_ + "/dirlink").c_str());
  symlink("../nowhere", (src_ + "/dangling").c_str());
  for (const char* name : {"dirlink", "dangling"}) {
    Recorder rec;
    // Known totals are passed in; the copy must report one finished file, and the link is
    // recreated with the same text instead of copying what it points at.
    auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/" + name, dst_, false, {1, 0}, rec.Fn());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(S_ISLNK(Mode(r->Path)));
    EXPECT_EQ(LinkText(r->Path), LinkText(src_ + "/" + name));
    ASSERT_FALSE(rec.snaps.empty());
    EXPECT_EQ(rec.snaps.back().FilesDone, 1);
  }
  // Inside a tree as well.
  auto r = vfs::CopyPathWithProgressContext(never_, src_, dst_, false, {}, nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(LinkText(dst_ + "/src/dirlink"), "real");
  EXPECT_EQ(LinkText(dst_ + "/src/dangling"), "../nowhere");
  EXPECT_EQ(Read(dst_ + "/src/real/inner"), "x");
}

TEST_F(CopyTest, EmptyDirectoryReportsStartAndEnd) {
  mkdir((src_ + "/empty").c_str(), 0750);
  Recorder rec;
  // An empty directory still yields exactly two snapshots, scan stage then copy stage, each with
  // zero counts; its 0750 mode is kept.
  auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/empty", dst_, false, {}, rec.Fn());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(S_ISDIR(Mode(r->Path)));
  EXPECT_EQ(Mode(r->Path) & 0777, 0750u);
  ASSERT_EQ(rec.snaps.size(), 2u);
  EXPECT_EQ(rec.snaps[0].Stage, "Scanning files...");
  EXPECT_EQ(rec.snaps[1].Stage, "Copying files...");
  for (const auto& s : rec.snaps) {
    EXPECT_EQ(s.CurrentPath, src_ + "/empty");
    EXPECT_EQ(s.FilesDone, 0);
    EXPECT_EQ(s.FilesTotal, 0);
  }
}

TEST_F(CopyTest, TreeCopyKeepsContentsModesAndReportsEveryFile) {
  Write(src_ + "/t/a.txt", "alpha", 0600);
  Write(src_ + "/t/run.sh", "#!/bin/sh\n", 0755);
  Write(src_ + "/t/sub/b.bin", std::string(300000, 'b'));
  Write(src_ + "/t/ro/c", "read-only dir child", 0444);
  Write(src_ + "/t/Ünïcødé ✓/名前.txt", "utf8");
  chmod((src_ + "/t/ro").c_str(), 0555);

  auto stats = vfs::CopyStats(src_ + "/t");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->FilesTotal, 5);
  // One run uses the totals from CopyStats and the other an empty TransferStats, so the copy must
  // work the totals out itself; both must end with the same counts.
  for (bool discover : {false, true}) {
    std::string out = dst_ + (discover ? "/d" : "/k");
    Recorder rec;
    vfs::TransferStats given = discover ? vfs::TransferStats{} : *stats;
    auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/t", out, false, given, rec.Fn());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Path, out + "/t");
    EXPECT_EQ(Read(out + "/t/a.txt"), "alpha");
    EXPECT_EQ(Mode(out + "/t/a.txt") & 0777, 0600u);
    EXPECT_EQ(Mode(out + "/t/run.sh") & 0777, 0755u);
    EXPECT_EQ(Read(out + "/t/sub/b.bin"), std::string(300000, 'b'));
    EXPECT_EQ(Read(out + "/t/ro/c"), "read-only dir child");
    // The read-only directory must still receive its child and end with mode 0555.
    EXPECT_EQ(Mode(out + "/t/ro") & 0777, 0555u);
    EXPECT_EQ(Read(out + "/t/Ünïcødé ✓/名前.txt"), "utf8");

    // Forced: start, five finished files, end.
    ASSERT_GE(rec.snaps.size(), 7u);
    const auto& last = rec.snaps.back();
    EXPECT_EQ(last.FilesDone, 5);
    EXPECT_EQ(last.FilesTotal, 5);
    // The bytes of the five regular files: 5 + 10 + 300000 + 19 + 4 = 300038.
    EXPECT_EQ(last.BytesDone, 5 + 10 + 300000 + 19 + 4);
    int64_t prev = 0;
    std::vector<int64_t> finished;
    // FilesDone may never fall and must rise one file at a time, so the distinct values seen are
    // exactly 1 to 5.
    for (const auto& s : rec.snaps) {
      EXPECT_GE(s.FilesDone, prev);
      if (s.FilesDone != prev) finished.push_back(s.FilesDone);
      prev = s.FilesDone;
    }
    EXPECT_EQ(finished, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  }
}

TEST_F(CopyTest, DirectoryIntoItsOwnSubtreeIsRefusedBeforeWriting) {
  Write(src_ + "/tree/sub/f", "x");
  struct Case {
    std::string target;
  } cases[] = {{src_ + "/tree"}, {src_ + "/tree/sub"}, {src_ + "/tree/sub/new/deeper"}};
  for (const auto& c : cases) {
    auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/tree", c.target, false, {}, nullptr);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().Message(), "cannot copy or move a directory into itself: " + c.target);
    auto m = vfs::MovePathWithProgressContext(never_, src_ + "/tree", c.target, false, {}, nullptr);
    ASSERT_FALSE(m) << c.target;
  }
  // Nothing was created in any of the refused targets.
  EXPECT_FALSE(Exists(src_ + "/tree/tree"));
  EXPECT_FALSE(Exists(src_ + "/tree/sub/tree"));
  EXPECT_FALSE(Exists(src_ + "/tree/sub/new"));
  // A sibling whose name merely starts the same is fine.
  auto ok = vfs::CopyPathWithProgressContext(never_, src_ + "/tree", src_ + "/tree2", false, {}, nullptr);
  EXPECT_TRUE(ok) << ok.error().Message();
}

TEST_F(CopyTest, SpecialFilesAreRecreatedNeverRead) {
  ASSERT_EQ(mkdir((src_ + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((src_ + "/d/pipe").c_str(), 0640), 0);
  // bind creates the socket file on disk, and it stays there after the descriptor is closed.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = src_ + "/d/sock";
  // sun_path must hold the path and its NUL, or bind would get a cut-off path.
  ASSERT_LT(sp.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
  Write(src_ + "/d/z", "after");

  // Opening a pipe for reading blocks until a writer appears, so the copy finishing and z arriving
  // show the pipe and socket were recreated as nodes, not read.
  auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/d", dst_, false, {}, nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(S_ISFIFO(Mode(dst_ + "/d/pipe")));
  EXPECT_EQ(Mode(dst_ + "/d/pipe") & 0777, 0640u);
  EXPECT_TRUE(S_ISSOCK(Mode(dst_ + "/d/sock")));
  EXPECT_EQ(Read(dst_ + "/d/z"), "after");
  // A pipe as the single source.
  auto p = vfs::CopyPathWithProgressContext(never_, src_ + "/d/pipe", dst_, false, {}, nullptr);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(S_ISFIFO(Mode(dst_ + "/pipe")));
}

TEST_F(CopyTest, CancellationLeavesNothingBehind) {
  // A 64 MiB file copies in several chunks; cancel at the first byte report.
  {
    core::UniqueFd fd(open((src_ + "/big").c_str(), O_WRONLY | O_CREAT, 0644));
    std::string block(1 << 20, 'x');
    // Written in 1 MiB blocks, 64 of them, so the file is 64 MiB.
    for (int i = 0; i < 64; i++) ASSERT_EQ(write(fd.Get(), block.data(), block.size()), (ssize_t)block.size());
  }
  Write(src_ + "/tree/a", "a");
  Write(src_ + "/tree/b", "b");
  Write(src_ + "/tree/c", "c");

  struct Case {
    std::string source;
    bool cancelOnBytes;  // else cancel after the first finished file
  } cases[] = {{src_ + "/big", true}, {src_ + "/tree", false}};
  for (const auto& c : cases) {
    core::CancelSource cs;
    int64_t maxBytes = 0;
    auto cb = [&](CopyProgress p) {
      // Outwaits the 75 ms throttle so the first chunk is reported.
      if (p.Stage == "Scanning files...") usleep(100000);
      maxBytes = std::max(maxBytes, p.BytesDone);
      // The cancel arrives from inside the progress callback, while the copy is running.
      if (c.cancelOnBytes ? p.BytesDone > 0 : p.FilesDone > 0) cs.Cancel();
    };
    auto r = vfs::CopyPathWithProgressContext(cs.Token(), c.source, dst_, false, {}, cb);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), core::Cancelled());
    // Nothing under the source's base name is left in dst_ after cancelling.
    EXPECT_FALSE(Exists(dst_ + "/" + core::path::Base(c.source))) << c.source;
    if (c.cancelOnBytes) {
      // Less than the full 64 MiB was reported, so the copy stopped before finishing.
      EXPECT_LT(maxBytes, 64 << 20);
    }
  }
  // Cancelled before starting: the existing target is not touched.
  Write(dst_ + "/big", "keep");
  core::CancelSource cs;
  cs.Cancel();
  // Cancelled before starting, even with overwrite set, the existing "big" in dst_ must keep its
  // contents.
  auto r = vfs::CopyPathWithProgressContext(cs.Token(), src_ + "/big", dst_, true, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::IsCancelled(r.error()));
  EXPECT_EQ(Read(dst_ + "/big"), "keep");
}

TEST_F(CopyTest, MoveWithinOneFileSystemIsARename) {
  Write(src_ + "/tree/a", "a");
  Write(src_ + "/tree/sub/b", "b");
  struct stat before;
  ASSERT_EQ(stat((src_ + "/tree").c_str(), &before), 0);
  Recorder rec;
  // The totals given, two files and seven bytes, are reported back as they are.
  auto r = vfs::MovePathWithProgressContext(never_, src_ + "/tree", dst_, false, {2, 7}, rec.Fn());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, dst_ + "/tree");
  EXPECT_FALSE(Exists(src_ + "/tree"));
  struct stat after;
  ASSERT_EQ(stat(r->Path.c_str(), &after), 0);
  // Same inode before and after shows the tree was renamed, not copied and deleted.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A rename gives one "Move completed" snapshot and no scanning stage.
  ASSERT_EQ(rec.snaps.size(), 1u);
  const auto& s = rec.snaps[0];
  EXPECT_EQ(s.Stage, "Move completed");
  EXPECT_EQ(s.FilesDone, 2);
  EXPECT_EQ(s.FilesTotal, 2);
  EXPECT_EQ(s.BytesDone, 7);
  EXPECT_EQ(s.BytesTotal, 7);
  EXPECT_EQ(s.CurrentPath, src_ + "/tree");

  // A missing source fails without touching the target it would replace.
  Write(dst_ + "/gone", "keep");
  for (bool overwrite : {false, true}) {
    // With either overwrite setting, a missing source fails before the target it would replace is
    // touched.
    auto missing = vfs::MovePathWithProgressContext(never_, src_ + "/gone", dst_, overwrite, {}, nullptr);
    ASSERT_FALSE(missing);
  }
  EXPECT_EQ(Read(dst_ + "/gone"), "keep");
  auto missing = vfs::MovePathWithProgressContext(never_, src_ + "/gone", src_ + "/sub", true, {}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(core::IsNotExist(missing.error()));
}

TEST_F(CopyTest, MoveAcrossFileSystems) {
  struct stat a, b;
  ASSERT_EQ(stat(dir_.c_str(), &a), 0);
  // Moving across file systems needs /dev/shm on a different device from the temp directory;
  // otherwise the test is skipped.
  if (stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = MakeTempDir("duet-copy-test", "/dev/shm");
  ASSERT_FALSE(other.empty());
  Write(src_ + "/tree/a", "a");
  Write(src_ + "/tree/sub/b", "bb");
  symlink("a", (src_ + "/tree/l").c_str());
  Recorder rec;
  // The three files are a, b and the link l.
  auto r = vfs::MovePathWithProgressContext(never_, src_ + "/tree", other, false, {3, 0}, rec.Fn());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, other + "/tree");
  EXPECT_FALSE(Exists(src_ + "/tree"));
  EXPECT_EQ(Read(other + "/tree/sub/b"), "bb");
  EXPECT_EQ(LinkText(other + "/tree/l"), "a");
  ASSERT_GE(rec.snaps.size(), 3u);
  EXPECT_EQ(rec.snaps.front().Stage, "Scanning files...");
  EXPECT_EQ(rec.snaps.back().Stage, "Finalizing move");
  EXPECT_EQ(rec.snaps.back().FilesDone, 3);

  // Cancelled during the copy: the copy is removed and the source stays.
  Write(src_ + "/t2/a", "a");
  Write(src_ + "/t2/b", "b");
  core::CancelSource cs;
  // Cancelling once a file has finished removes the partial copy on the other file system and
  // keeps the source.
  auto cr = vfs::MovePathWithProgressContext(cs.Token(), src_ + "/t2", other, false, {}, [&](CopyProgress p) {
    if (p.FilesDone > 0) cs.Cancel();
  });
  ASSERT_FALSE(cr);
  EXPECT_TRUE(core::IsCancelled(cr.error()));
  EXPECT_FALSE(Exists(other + "/t2"));
  EXPECT_EQ(Read(src_ + "/t2/b"), "b");
  ASSERT_TRUE(vfs::removeAll(other, true));
}

TEST_F(CopyTest, PermissionErrorMidCopyRemovesTheTarget) {
  Write(src_ + "/tree/a", "a");
  Write(src_ + "/tree/m-secret", "no", 0600);
  Write(src_ + "/tree/z", "z");
  // The target becomes writable by uid 65534 so the unprivileged copy can create files there,
  // while m-secret, mode 0600 and owned by the test user, stays unreadable to it.
  chown(dst_.c_str(), 65534, 65534);
  std::string out = fstest::RunAsNobody([&] {
    // "SKIP" is returned when the process is still root, since root could read the file and the
    // failure would not happen.
    if (geteuid() == 0) return std::string("SKIP");
    auto r = vfs::CopyPathWithProgressContext({}, src_ + "/tree", dst_, false, {}, nullptr);
    return r ? std::string("OK") : r.error().Message();
  });
  if (out == "SKIP") GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(out, "open " + src_ + "/tree/m-secret: permission denied");
  // The copy fails on m-secret, and the part of the tree already copied is removed.
  EXPECT_FALSE(Exists(dst_ + "/tree"));
}

TEST_F(CopyTest, FullDiskEndsWithAClearErrorAndNoPartialTarget) {
  std::string mnt = dir_ + "/small";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  // A 1 MiB tmpfs cannot hold the 3 MiB files, so each copy runs out of space partway.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  Write(src_ + "/big", std::string(3 << 20, 'q'));
  Write(src_ + "/tree/a", "a");
  Write(src_ + "/tree/big", std::string(3 << 20, 'q'));
  for (const char* name : {"big", "tree"}) {
    auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/" + name, mnt, false, {}, nullptr);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Message().ends_with("no space left on device")) << r.error().Message();
    // A single file and a tree both leave nothing half written on the full disk.
    EXPECT_FALSE(Exists(mnt + "/" + name)) << name;
  }
  // A move across to the full disk keeps its source.
  auto m = vfs::MovePathWithProgressContext(never_, src_ + "/tree", mnt, false, {}, nullptr);
  ASSERT_FALSE(m);
  // The move fails while copying across, so its source stays complete.
  EXPECT_TRUE(Exists(src_ + "/tree/big"));
  EXPECT_FALSE(Exists(mnt + "/tree"));
  umount2(mnt.c_str(), MNT_DETACH);
}

// Every name below dir (files, links, directories), relative to it.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& d, const std::string& rel) {
    core::UniqueFd fd(open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return;
    auto names = vfs::ReadDirNames(fd.Get(), d);
    if (!names) return;
    for (const auto& n : *names) {
      std::string r = rel.empty() ? n.name : rel + "/" + n.name;
      out.push_back(r);
      if (S_ISDIR(Mode(d + "/" + n.name))) walk(d + "/" + n.name, r);
    }
  };
  walk(dir, "");
  return out;
}

TEST_F(CopyTest, AFailedOrCancelledOverwriteKeepsTheOldTarget) {
  {
    core::UniqueFd fd(open((src_ + "/big").c_str(), O_WRONLY | O_CREAT, 0644));
    std::string block(1 << 20, 'n');
    for (int i = 0; i < 16; i++) ASSERT_EQ(write(fd.Get(), block.data(), block.size()), (ssize_t)block.size());
  }
  Write(src_ + "/tree/a", "new a");
  Write(src_ + "/tree/big", Read(src_ + "/big"));
  // Old targets of either kind, for sources of either kind.
  Write(dst_ + "/big", "old big file");
  Write(dst_ + "/tree/a", "old a");
  Write(dst_ + "/tree/only-old", "old only");
  // A snapshot of every name under dst_, used to show that a failed overwrite leaves neither a
  // change nor a temporary.
  const auto oldTree = Tree(dst_);

  for (const char* name : {"big", "tree"}) {
    core::CancelSource cs;
    auto cb = [&](CopyProgress p) {
      // The sleep outlasts the 75 ms throttle, so the first chunk's byte report reaches the
      // callback.
      if (p.Stage == "Scanning files...") usleep(100000);
      if (p.BytesDone > 0) cs.Cancel();
    };
    auto r = vfs::CopyPathWithProgressContext(cs.Token(), src_ + "/" + name, dst_, true, {}, cb);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), core::Cancelled());
    // Both an old file and an old tree survive a cancelled overwrite unchanged.
    EXPECT_EQ(Tree(dst_), oldTree) << name;  // no temporary left beside it either
    EXPECT_EQ(Read(dst_ + "/big"), "old big file");
    EXPECT_EQ(Read(dst_ + "/tree/a"), "old a");
  }
  // An unreadable file in the source tree fails the copy the same way.
  Write(src_ + "/tree/z-secret", "s", 0000);
  chown(dst_.c_str(), 65534, 65534);
  std::string out = fstest::RunAsNobody([&] {
    auto r = vfs::CopyPathWithProgressContext({}, src_ + "/tree", dst_, true, {}, nullptr);
    return r ? std::string("OK") : r.error().Message();
  });
  // Access is restored once the unprivileged run is over, before the file is removed.
  chmod((src_ + "/tree/z-secret").c_str(), 0644);
  if (out != "SKIP") {
    EXPECT_EQ(out, "open " + src_ + "/tree/z-secret: permission denied");
    EXPECT_EQ(Tree(dst_), oldTree);
  }
  unlink((src_ + "/tree/z-secret").c_str());

  // Success replaces a file by a tree and a tree by a file.
  ASSERT_EQ(rename((dst_ + "/tree").c_str(), (dst_ + "/swap").c_str()), 0);
  ASSERT_EQ(rename((dst_ + "/big").c_str(), (dst_ + "/tree").c_str()), 0);
  ASSERT_EQ(rename((dst_ + "/swap").c_str(), (dst_ + "/big").c_str()), 0);
  for (const char* name : {"big", "tree"}) {
    auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/" + name, dst_, true, {}, nullptr);
    ASSERT_TRUE(r) << name << ": " << r.error().Message();
  }
  EXPECT_EQ(Read(dst_ + "/big"), Read(src_ + "/big"));
  // only-old is gone, showing the old tree was replaced as a whole, not merged into.
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"big", "tree", "tree/a", "tree/big"}));
  EXPECT_EQ(Read(dst_ + "/tree/a"), "new a");
  // A move that replaces a tree within one file system.
  Write(src_ + "/m/x", "x");
  Write(dst_ + "/m/old", "old");
  auto m = vfs::MovePathWithProgressContext(never_, src_ + "/m", dst_, true, {}, nullptr);
  ASSERT_TRUE(m) << m.error().Message();
  // A move with overwrite replaces the old m within one file system, so only x remains.
  EXPECT_EQ(Tree(dst_ + "/m"), std::vector<std::string>{"x"});
  EXPECT_FALSE(Exists(src_ + "/m"));
}

TEST_F(CopyTest, MoveAcrossFileSystemsKeepsFilesAddedMeanwhile) {
  struct stat a, b;
  ASSERT_EQ(stat(dir_.c_str(), &a), 0);
  if (stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = MakeTempDir("duet-copy-test", "/dev/shm");
  ASSERT_FALSE(other.empty());
  const int before = 1000;
  // 1000 files spread over ten subdirectories, d0 to d9.
  for (int i = 0; i < before; i++) Write(other + "/tree/d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x");
  // A writer keeps adding files while the tree moves.
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  std::thread writer([&] {
    for (int i = 0; !stop && i < 5000; i++) {
      std::string p = other + "/tree/d" + std::to_string(i % 10) + "/new" + std::to_string(i);
      // O_EXCL makes each name a new file, so added counts only files that really came into being.
      int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {  // else its directory is gone: the move got there first
        close(fd);
        added++;
      }
      usleep(50);
    }
  });
  auto r = vfs::MovePathWithProgressContext(never_, other + "/tree", dst_, false, {}, nullptr);
  stop = true;
  writer.join();
  // Not one file is lost: each is in the copy or still in the source.
  auto countFiles = [&](const std::string& root) {
    int n = 0;
    for (const auto& e : Tree(root)) n += S_ISREG(Mode(root + "/" + e)) ? 1 : 0;
    return n;
  };
  // Each file is either in the copy or still in the source, so the two counts together must equal
  // every file that was ever created.
  int total = countFiles(dst_ + "/tree") + countFiles(other + "/tree");
  EXPECT_EQ(total, before + added.load());
  // If late files kept the source directory alive, the move must fail and name that directory;
  // otherwise it must have succeeded.
  if (Exists(other + "/tree")) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("cannot remove " + other + "/tree"));
    EXPECT_TRUE(r.error().Message().ends_with(": it holds entries that were not moved")) << r.error().Message();
  } else {
    EXPECT_TRUE(r) << r.error().Message();
  }
  ASSERT_TRUE(vfs::removeAll(other, true));
}

TEST_F(CopyTest, ADeviceNodeANormalUserCannotMakeIsSkipped) {
  Write(src_ + "/t/a", "a");
  // Making a device node needs privilege, so the test is skipped where mknod is refused.
  if (mknod((src_ + "/t/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
  Write(src_ + "/t/z", "z");
  chown(dst_.c_str(), 65534, 65534);
  std::string out = fstest::RunAsNobody([&] {
    if (geteuid() == 0) return std::string("SKIP");
    auto r = vfs::CopyPathWithProgressContext({}, src_ + "/t", dst_, false, {}, nullptr);
    if (!r) return r.error().Message();
    // The result reports how many entries were skipped, the first one skipped and a notice built
    // from both.
    return std::to_string(r->Skipped) + " " + r->FirstSkipped + " | " + r->Notice();
  });
  if (out == "SKIP") GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_EQ(out, "1 " + src_ + "/t/null | Copied with 1 entry skipped: " + src_ + "/t/null");
  EXPECT_EQ(Read(dst_ + "/t/a"), "a");
  EXPECT_EQ(Read(dst_ + "/t/z"), "z");
  // The unprivileged copy cannot recreate the device node, so it is left out while the files
  // around it are copied.
  EXPECT_FALSE(Exists(dst_ + "/t/null"));
}

TEST_F(CopyTest, SparseFilesKeepTheirHoles) {
  const off_t size = 64 << 20;
  {
    core::UniqueFd fd(open((src_ + "/disk.img").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(ftruncate(fd.Get(), size), 0);
    // Data only at offset 0 and at 40 MiB; the rest of the 64 MiB is a hole.
    ASSERT_EQ(pwrite(fd.Get(), "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd.Get(), "middle", 6, 40 << 20), 6);
  }
  struct stat st;
  ASSERT_EQ(stat((src_ + "/disk.img").c_str(), &st), 0);
  // If the source already takes its full size on disk, the file system keeps no holes and the test
  // cannot tell a sparse copy from a full one.
  if (st.st_blocks * 512 >= size) GTEST_SKIP() << "this file system does not keep holes";
  Recorder rec;
  auto r = vfs::CopyPathWithProgressContext(never_, src_ + "/disk.img", dst_, false, {1, size}, rec.Fn());
  ASSERT_TRUE(r) << r.error().Message();
  struct stat out;
  ASSERT_EQ(stat(r->Path.c_str(), &out), 0);
  EXPECT_EQ(out.st_size, size);
  // The copy may use at most 64 blocks more than the source, far less than the 64 MiB a filled-in
  // copy would take.
  EXPECT_LE(out.st_blocks, st.st_blocks + 64);  // allocated like the source, not 64 MiB
  core::UniqueFd fd(open(r->Path.c_str(), O_RDONLY));
  char buf[8] = {};
  ASSERT_EQ(pread(fd.Get(), buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "head");
  // Reading from one byte before "middle" checks that zeros surround it, so the data sits at the
  // same offset as in the source.
  ASSERT_EQ(pread(fd.Get(), buf, 8, (40 << 20) - 1), 8);
  EXPECT_EQ(std::string(buf, 8), std::string("\0middle\0", 8));
  ASSERT_EQ(pread(fd.Get(), buf, 8, size - 8), 8);
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  ASSERT_FALSE(rec.snaps.empty());
  // Progress reports the full logical size, holes included.
  EXPECT_EQ(rec.snaps.back().BytesDone, size);
}

}  // namespace
