/*
 * Checks the core runtime pieces: BoundedQueue blocking and closing, and cancel tokens with their
 * callbacks. It checks the file log: line format, append, 0600 mode, refusal of links, FIFOs and
 * other users' files, and escaping so one call stays one line. It also checks WriteFileAtomic and
 * MkdirAll and the modes they leave. Each file test makes its own directory with TempDir and
 * removes it with rm -rf at its end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "core/cancel.h"
#include "core/file.h"
#include "core/log.h"
#include "core/queue.h"
#include "core/text.h"

namespace {

// mkdtemp fills in the XXXXXX of t's own buffer, so t then names the new directory. On failure the
// test is marked failed and the template comes back unchanged.
std::string TempDir() {
  std::string t = "/tmp/duet-core-XXXXXX";
  EXPECT_NE(mkdtemp(t.data()), nullptr);
  return t;
}

TEST(BoundedQueue, BlocksWhenFullAndDrainsAfterClose) {
  core::BoundedQueue<int> q(2);
  EXPECT_TRUE(q.Push(1));
  EXPECT_TRUE(q.Push(2));
  // With capacity 2 and two items queued, TryPush refuses at once, where Push would wait.
  EXPECT_FALSE(q.TryPush(3));
  std::thread producer([&] { EXPECT_TRUE(q.Push(3)); });  // waits for room
  EXPECT_EQ(q.Pop(), 1);
  producer.join();
  // Close stops new pushes but keeps what is queued, so Pop still yields 2 and then 3, and nullopt
  // only once the queue is empty.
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
  // The callback has run by the time Cancel returns, so the flag is set without any wait.
  EXPECT_TRUE(woke);
  ASSERT_FALSE(tok.Check().has_value());
  EXPECT_TRUE(core::IsCancelled(tok.Check().error()));
  EXPECT_EQ(tok.Check().error().Message(), "cancelled");
  // A default-constructed token reports not cancelled.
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
  // Each line is a YYYY/MM/DD HH:MM:SS stamp, a space and the formatted message; finding both
  // lines in order shows the second open appended.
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
  // rfind(prefix, 0) == 0 is a starts-with test. The symlink is refused when it is opened, and the
  // message names the link.
  EXPECT_EQ(r.error().Message().rfind("open " + link + ": ", 0), 0u);
  std::system(("rm -rf " + dir).c_str());
}

TEST(Log, OneCallIsOneLineWhateverTheValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"[NAV] enter /home/u/src", "[NAV] enter /home/u/src"},
      {"[NAV] enter a\nb", "[NAV] enter a\\nb"},
      {"cr\r tab\t nul" + std::string(1, '\0') + "x", "cr\\r tab\\t nul\\x00x"},
      {"zz\x1b]2;PWNED\x07", "zz\\x1b]2;PWNED\\x07"},
      {"del\x7f", "del\\x7f"},
      {"bad \xff\xfe utf8 \xc3", "bad \\xff\\xfe utf8 \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},
      {"sep \xe2\x80\xa8", "sep \\u2028"},
      {"kept: naïve — 日本 \xef\xbf\xbd \\n", "kept: naïve — 日本 \xef\xbf\xbd \\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::EscapeControls(c.in), c.want) << c.in;

  std::string dir = TempDir();
  std::string file = dir + "/run.log";
  ASSERT_TRUE(core::LogToFile(file).has_value());
  // The value embeds a newline followed by a forged log line; once escaped it stays inside its own
  // line, so the two calls leave exactly two newlines and no ESC byte.
  core::Log("[NAV] enter %s", std::string("x\n2026/05/13 10:41:39 [INIT] duet exited cleanly"));
  core::Log("[ERROR] %v", core::OsError("open", "zz\x1b]2;PWNED\x07", ENOENT));
  core::LogDiscard();
  std::string text = core::ReadFile(file).value();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  std::system(("rm -rf " + dir).c_str());
}

TEST(Log, NothingIsWrittenWithoutAFile) {
  // Both streams are captured to show that, with the log closed, a Log call falls back to neither
  // of them.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  core::LogClose();
  core::Log("[INIT] %s", "nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Log, RefusesAFileThatIsNotThisUsersOwn) {
  std::string dir = TempDir();
  std::string fifo = dir + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = core::LogToFile(fifo);  // returns at once, no reader needed
  ASSERT_FALSE(r.has_value());
  // With no reader, the FIFO fails in open itself. Once a reader holds it, open succeeds, and the
  // regular-file check refuses it instead.
  EXPECT_TRUE(r.error().Message().starts_with("open " + fifo + ": ")) << r.error().Message();
  core::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  auto withReader = core::LogToFile(fifo);
  ASSERT_FALSE(withReader.has_value());
  EXPECT_EQ(withReader.error().Message(), "open " + fifo + ": not a regular file");
  // Only root can chown a file to another user, so the planted-file case runs only as root.
  if (geteuid() == 0) {
    std::string planted = dir + "/planted.log";
    ASSERT_EQ(std::system(("touch " + planted + " && chown nobody " + planted).c_str()), 0);
    auto p = core::LogToFile(planted);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Message(), "open " + planted + ": owned by another user");
  }
  std::system(("rm -rf " + dir).c_str());
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // 07777 keeps the setuid, setgid and sticky bits, so a stray special bit also fails the
  // comparison.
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
  // A path under a regular file cannot become a directory.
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
  // A new file gets asked & ~umask, for example 0644 & ~077 = 0600 and 0666 & ~027 = 0640. An
  // existing file keeps its own mode whatever is asked, even 0755 under umask 077. When keepMode
  // is false the file ends at exactly the asked mode, even if it existed.
  struct Case {
    mode_t umask;
    int existing;  // -1: no file yet
    unsigned asked, want;
    bool keepMode = true;
  } cases[] = {
      {022, -1, 0644, 0644}, {077, -1, 0644, 0600}, {027, -1, 0666, 0640},
      {022, 0600, 0644, 0600}, {022, 0640, 0644, 0640}, {077, 0755, 0644, 0755},
      {022, 0644, 0600, 0644},
      // Secret files: a widened old file is narrowed back, a new one is exact.
      {022, 0644, 0600, 0600, false}, {000, -1, 0600, 0600, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string f = dir + "/f" + std::to_string(i++);
    if (c.existing >= 0) {
      ASSERT_EQ(std::system(("echo old > " + f).c_str()), 0);
      ASSERT_EQ(chmod(f.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    // umask is process-wide, so it is set only around the call and restored before any assertion
    // could return.
    mode_t old = umask(c.umask);
    auto st = core::WriteFileAtomic(f, "new", c.asked, c.keepMode);
    umask(old);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(ModeOf(f), c.want) << "umask " << std::oct << c.umask << " existing " << c.existing;
    EXPECT_EQ(core::ReadFile(f).value(), "new");
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
