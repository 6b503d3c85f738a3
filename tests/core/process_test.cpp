#include "core/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/scoped_env.h"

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

}  // namespace
