#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "core/cancel.h"
#include "core/file.h"
#include "core/log.h"
#include "core/queue.h"

namespace {

std::string TempDir() {
  std::string t = "/tmp/duet-core-XXXXXX";
  EXPECT_NE(mkdtemp(t.data()), nullptr);
  return t;
}

TEST(BoundedQueue, BlocksWhenFullAndDrainsAfterClose) {
  core::BoundedQueue<int> q(2);
  EXPECT_TRUE(q.Push(1));
  EXPECT_TRUE(q.Push(2));
  EXPECT_FALSE(q.TryPush(3));
  std::thread producer([&] { EXPECT_TRUE(q.Push(3)); });  // waits for room
  EXPECT_EQ(q.Pop(), 1);
  producer.join();
  q.Close();
  EXPECT_FALSE(q.Push(4));
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), 3);
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(Cancel, TokenSeesCancelAndWakesCallback) {
  core::CancelSource src;
  auto tok = src.Token();
  EXPECT_TRUE(tok.Check().has_value());
  bool woke = false;
  core::OnCancel cb(tok, [&] { woke = true; });
  src.Cancel();
  EXPECT_TRUE(woke);
  ASSERT_FALSE(tok.Check().has_value());
  EXPECT_TRUE(core::IsCancelled(tok.Check().error()));
  EXPECT_EQ(tok.Check().error().Message(), "cancelled");
  EXPECT_FALSE(core::CancelToken().Cancelled());
}

TEST(Log, LineFormatAppendAndNoFollow) {
  std::string dir = TempDir();
  std::string file = dir + "/run.log";
  ASSERT_TRUE(core::LogToFile(file).has_value());
  core::Log("[INIT] Logging to %s", file);
  ASSERT_TRUE(core::LogToFile(file).has_value());  // append, not truncate
  core::Log("[KEY] %s", "second");
  core::LogDiscard();
  auto text = core::ReadFile(file);
  ASSERT_TRUE(text.has_value());
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[INIT\] Logging to .*\n)"
                  R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[KEY\] second\n)");
  EXPECT_TRUE(std::regex_match(*text, line)) << *text;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string link = dir + "/link.log";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  auto r = core::LogToFile(link);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message().rfind("open " + link + ": ", 0), 0u);
  std::system(("rm -rf " + dir).c_str());
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(File, AtomicWriteAndMkdirAll) {
  std::string dir = TempDir();
  std::string nested = dir + "/a/b/c";
  ASSERT_TRUE(core::MkdirAll(nested, 0755).has_value());
  std::string f = nested + "/x.toml";
  ASSERT_TRUE(core::WriteFileAtomic(f, "one", 0644).has_value());
  ASSERT_TRUE(core::WriteFileAtomic(f, "two", 0644).has_value());
  EXPECT_EQ(core::ReadFile(f).value(), "two");
  auto bad = core::MkdirAll(f + "/sub", 0755);
  ASSERT_FALSE(bad.has_value());
  auto missing = core::ReadFile(dir + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(core::IsNotExist(missing.error()));
  auto noDir = core::WriteFileAtomic(dir + "/none/x", "x", 0644);
  ASSERT_FALSE(noDir.has_value());
  EXPECT_TRUE(core::IsNotExist(noDir.error()));
  // No temporary file is left behind.
  EXPECT_EQ(std::system(("test \"$(ls -A " + nested + ")\" = x.toml").c_str()), 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST(File, AtomicWriteKeepsAnExistingFilesModeAndHonoursTheUmask) {
  std::string dir = TempDir();
  struct Case {
    mode_t umask;
    int existing;  // -1: no file yet
    unsigned asked, want;
  } cases[] = {
      {022, -1, 0644, 0644}, {077, -1, 0644, 0600}, {027, -1, 0666, 0640},
      {022, 0600, 0644, 0600}, {022, 0640, 0644, 0640}, {077, 0755, 0644, 0755},
      {022, 0644, 0600, 0644},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string f = dir + "/f" + std::to_string(i++);
    if (c.existing >= 0) {
      ASSERT_EQ(std::system(("echo old > " + f).c_str()), 0);
      ASSERT_EQ(chmod(f.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    mode_t old = umask(c.umask);
    auto st = core::WriteFileAtomic(f, "new", c.asked);
    umask(old);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(ModeOf(f), c.want) << "umask " << std::oct << c.umask << " existing " << c.existing;
    EXPECT_EQ(core::ReadFile(f).value(), "new");
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
