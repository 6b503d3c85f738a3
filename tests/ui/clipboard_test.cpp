// The terminal clipboard inside tmux: the escape goes in every form tmux
// passes on, and a copy that tmux would drop is reported as failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/scoped_env.h"
#include "fixture.h"
#include "tui/output.h"
#include "ui/textview/textview.h"

namespace {

using testutil::ScopedEnv;

TEST(Clipboard, InsideTmuxTheEscapeTakesTheFormsTmuxPassesOn) {
  uitest::TempEnv env;
  std::string bin = env.Dir("bin");
  // tmux answering from the environment, as a configured server would.
  std::ofstream(bin + "/tmux") << "#!/bin/sh\n"
                                  "case \"$*\" in\n"
                                  "  *set-clipboard*) echo \"$FAKE_SC\";;\n"
                                  "  *allow-passthrough*) echo \"$FAKE_PT\";;\n"
                                  "esac\n";
  ::chmod((bin + "/tmux").c_str(), 0755);
  ScopedEnv path("PATH", bin + ":/usr/bin:/bin"), display("DISPLAY", ""), wayland("WAYLAND_DISPLAY", "");
  ScopedEnv tmux("TMUX", "/tmp/tmux-1/default,1,0");
  std::string written;
  auto old = tui::SetTerminalSink([&](std::string b) { written += b; });

  const std::string osc = "\x1b]52;c;aGk=\a";
  const std::string wrapped = "\x1bPtmux;\x1b\x1b]52;c;aGk=\a\x1b\\";
  struct Case {
    const char* setClipboard;
    const char* passthrough;
    std::string want;  // empty: the copy fails
  } cases[] = {
      {"external", "off", ""},  // tmux's defaults: the text would be lost
      {"off", "off", ""},
      {"on", "off", osc},
      {"external", "on", wrapped},
      {"on", "all", osc + wrapped},
  };
  for (const auto& c : cases) {
    ScopedEnv sc("FAKE_SC", c.setClipboard), pt("FAKE_PT", c.passthrough);
    written.clear();
    auto st = ui::copyTextToClipboard("hi");
    EXPECT_EQ(written, c.want) << c.setClipboard << " " << c.passthrough;
    EXPECT_EQ(st.has_value(), !c.want.empty()) << c.setClipboard << " " << c.passthrough;
    if (!st) {
      EXPECT_NE(st.error().Message().find("tmux drops"), std::string::npos);
    }
  }
  // tmux that cannot be asked: the plain escape, as outside tmux.
  ScopedEnv noTmux("PATH", "/nonexistent");
  written.clear();
  EXPECT_TRUE(ui::copyTextToClipboard("hi"));
  EXPECT_EQ(written, osc);
  tui::SetTerminalSink(std::move(old));
}

}  // namespace
