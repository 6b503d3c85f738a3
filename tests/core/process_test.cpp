#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/scoped_env.h"
#include "core/cancel.h"

namespace fs = std::filesystem;

namespace {

TEST(Process, FindToolAndRunCapture) {
  std::string tmp = "/tmp/duet-process-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
  const fs::path bin = fs::path(tmp) / "bin";
  fs::create_directories(bin / "dirtool");
  std::ofstream(bin / "noexec") << "#!/bin/sh\n";
  fs::permissions(bin / "noexec", fs::perms::owner_read);
  {
    testutil::ScopedEnv path("PATH", "relative:" + bin.string() + "::/bin");
    EXPECT_EQ(core::FindTool("sh"), "/bin/sh");
    EXPECT_EQ(core::FindTool("dirtool"), "");
    EXPECT_EQ(core::FindTool("noexec"), "");
    EXPECT_EQ(core::FindTool("no-such-tool-here"), "");
  }
  {
    // A program in a relative PATH entry (here ".") is never picked up.
    std::ofstream(bin / "local") << "#!/bin/sh\n";
    fs::permissions(bin / "local", fs::perms::owner_all);
    const fs::path cwd = fs::current_path();
    fs::current_path(bin);
    testutil::ScopedEnv path("PATH", ".:");
    EXPECT_EQ(core::FindTool("local"), "");
    fs::current_path(cwd);
  }

  // Arguments reach the program as separate words, never through a shell.
  auto echo = core::RunCapture({"/bin/echo", "a b", "$HOME", ";", "*"});
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, "a b $HOME ; *\n");

  // Reading may stop at the limit; the program is not waited on for success.
  auto yes = core::RunCapture({"/usr/bin/yes"}, 1000);
  ASSERT_TRUE(yes) << yes.error().Message();
  EXPECT_EQ(yes->size(), 1000u);

  auto fail = core::RunCapture({"/bin/sh", "-c", "echo out; echo err >&2; exit 2"});
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().Message(), "exit status 2");

  auto killed = core::RunCapture({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Message(), "signal: killed");

  auto missing = core::RunCapture({(bin / "absent").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "start " + (bin / "absent").string() + ": no such file or directory");

  fs::remove_all(tmp);
}

// True once the process is dead: gone, or a zombie waiting for init.
bool Gone(pid_t pid) {
  for (int i = 0; i < 200; i++) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z') return true;
    ::usleep(10000);
  }
  return false;
}

TEST(Process, TimeLimitAndCancellationKillTheWholeGroup) {
  using namespace std::chrono;
  // The shell prints the id of a child that keeps the output open, then waits.
  const std::vector<std::string> argv = {"/bin/sh", "-c", "sleep 30 & echo $!; wait"};
  {
    core::RunOptions o;
    o.Timeout = milliseconds(300);
    auto t0 = steady_clock::now();
    auto r = core::RunCapture(argv, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "timed out after 300 ms");
    EXPECT_LT(steady_clock::now() - t0, seconds(10));  // a hang check
  }
  {
    core::RunOptions o;
    o.Timeout = seconds(2);
    auto r = core::RunCapture({"/bin/sleep", "10"}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "timed out after 2 seconds");
  }
  {
    // Cancelled from another thread: the error is the cancellation itself,
    // and the child the program left behind is gone too.
    std::string tmp = "/tmp/duet-process-XXXXXX";
    ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
    const std::string pidFile = tmp + "/pid";
    core::CancelSource cs;
    core::RunOptions o;
    o.Cancel = cs.Token();
    std::thread canceller([&] {
      ::usleep(300000);
      cs.Cancel();
    });
    auto r = core::RunCapture({"/bin/sh", "-c", "sleep 30 & echo $! > " + pidFile + "; wait"}, o);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(core::IsCancelled(r.error()));
    std::ifstream in(pidFile);
    pid_t child = 0;
    in >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(Gone(child));
    fs::remove_all(tmp);
  }
  // Already cancelled: nothing is started.
  core::CancelSource done;
  done.Cancel();
  core::RunOptions o;
  o.Cancel = done.Token();
  auto r = core::RunCapture({"/bin/echo", "x"}, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::IsCancelled(r.error()));
}

}  // namespace
