// Trees far deeper than any call stack or descriptor budget allows for a
// walk that recurses: copy, move, count, size, delete, archive and unpack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "core/file.h"
#include "fs/archive.h"
#include "fs/copy.h"
#include "fs/ops.h"
#include "fs/scan.h"
#include "fs_fixture.h"

namespace {

using namespace fstest;

// Runs fn on a thread whose stack a walk recursing per level would overflow
// within a few hundred levels, with few descriptors to spare.
void onSmallStack(const std::function<void()>& fn) {
  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit low = old;
  low.rlim_cur = 128;
  setrlimit(RLIMIT_NOFILE, &low);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 << 10);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  setrlimit(RLIMIT_NOFILE, &old);
}

// root/top/d/d/.../d/leaf.txt with `depth` directories "d", made through
// descriptors: its paths are far longer than PATH_MAX.
void makeChain(const std::string& root, int depth) {
  ASSERT_TRUE(core::MkdirAll(root + "/top", 0755));
  int fd = open((root + "/top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; i++) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int c = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(c, 0);
    fd = c;
  }
  int f = openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(write(f, "bottom", 6), 6);
  close(f);
  close(fd);
}

// How deep the chain under root/top goes, and its leaf's text.
std::pair<int, std::string> readChain(const std::string& root) {
  int fd = open((root + "/top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {-1, ""};
  int depth = 0;
  for (;;) {
    int c = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (c < 0) break;
    close(fd);
    fd = c;
    depth++;
  }
  std::string text;
  int f = openat(fd, "leaf.txt", O_RDONLY | O_CLOEXEC);
  if (f >= 0) {
    char buf[64];
    ssize_t n = read(f, buf, sizeof buf);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
    close(f);
  }
  close(fd);
  return {depth, text};
}

// On a memory file system where there is one: making and removing a
// hundred thousand directories on a disk takes minutes.
std::string fastBase() {
  struct stat st;
  return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

class DeepTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("duet-deep-test", fastBase());
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { ASSERT_TRUE(vfs::removeAll(dir_, true)); }
  std::string dir_;
};

// 20,000 levels (12,000 overflowed an 8 MiB stack): the copy, the counts
// and the delete each walk all of it.
TEST_F(DeepTree, CopiesCountsAndDeletesTwentyThousandLevels) {
  const int kDepth = dir_.starts_with("/dev/shm") ? 20000 : 5000;
  const std::string src = dir_ + "/src", dst = dir_ + "/dst";
  ASSERT_TRUE(core::MkdirAll(dst, 0755));
  makeChain(src, kDepth);
  onSmallStack([&] {
    auto stats = vfs::CopyStats(src + "/top");
    ASSERT_TRUE(stats) << stats.error().Message();
    EXPECT_EQ(stats->FilesTotal, 1);
    EXPECT_EQ(stats->BytesTotal, 6);
    auto entries = vfs::CountEntries(src + "/top");
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, kDepth + 2);
    auto size = vfs::DirectorySize(src + "/top");
    ASSERT_TRUE(size) << size.error().Message();
    EXPECT_EQ(*size, 6);

    auto copied = vfs::CopyPathWithProgressContext({}, src + "/top", dst, false, *stats, nullptr);
    ASSERT_TRUE(copied) << copied.error().Message();
    EXPECT_EQ(readChain(dst), std::make_pair(kDepth, std::string("bottom")));

    int64_t removed = 0;
    auto del = vfs::DeletePath(dst + "/top", {}, [&](int64_t n) { removed = n; });
    ASSERT_TRUE(del) << del.error().Message();
    EXPECT_EQ(removed, kDepth + 2);
    EXPECT_FALSE(Exists(dst + "/top"));
  });
}

// A move to another file system copies, then removes what it copied.
TEST_F(DeepTree, MovesAcrossFileSystems) {
  std::string disk = MakeTempDir("duet-deep-move");
  ASSERT_FALSE(disk.empty());
  struct stat a, b;
  if (stat(disk.c_str(), &a) != 0 || stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    vfs::removeAll(disk, true);
    GTEST_SKIP() << "no second file system beside /tmp";
  }
  constexpr int kDepth = 1000;
  makeChain(dir_, kDepth);
  onSmallStack([&] {
    auto moved = vfs::MovePathWithProgressContext({}, dir_ + "/top", disk, false, {1, 6}, nullptr);
    ASSERT_TRUE(moved) << moved.error().Message();
  });
  EXPECT_EQ(readChain(disk), std::make_pair(kDepth, std::string("bottom")));
  EXPECT_FALSE(Exists(dir_ + "/top"));
  EXPECT_TRUE(vfs::removeAll(disk, true));
}

// Archive entry names hold the whole path, so an archive grows with the
// square of the depth: on the small stack a few hundred levels overflowed.
TEST_F(DeepTree, ArchivesAndUnpacksThousandsOfLevels) {
  constexpr int kDepth = 1500;
  makeChain(dir_ + "/src", kDepth);
  for (const char* name : {"deep.tar.gz", "deep.zip"}) {
    const std::string archive = dir_ + "/" + name, out = dir_ + "/out-" + name;
    onSmallStack([&] {
      auto made = vfs::CreateArchive({}, {dir_ + "/src/top"}, archive, nullptr);
      ASSERT_TRUE(made) << made.error().Message();
      auto got = vfs::ExtractArchiveToDir({}, archive, out, nullptr);
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Skipped, 0);
    });
    EXPECT_EQ(readChain(out), std::make_pair(kDepth, std::string("bottom"))) << name;
  }
}

}  // namespace
