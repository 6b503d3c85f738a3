// Ctrl+Z in a real shell with job control (bash inside tmux): the program
// stops, gives the terminal back, and comes back intact with `fg`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>

#include <unistd.h>

#include "common/shell.h"
#include "tui/cell.h"
#include "tui/program.h"

namespace tui {
namespace {

using Msg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg>;

// Sizes its view from the last WindowSizeMsg, appends each key name to the shown line and quits on
// q; the tmux test looks for exactly these strings on the pane.
class Demo : public Model<Msg> {
 public:
  Cmd<Msg> Init() override { return {}; }
  Cmd<Msg> Update(Msg msg) override {
    if (auto* s = std::get_if<WindowSizeMsg>(&msg)) {
      w_ = s->width;
      h_ = s->height;
    } else if (auto* k = std::get_if<KeyMsg>(&msg)) {
      if (k->name == "q") return Cmd<Msg>::Quit();
      last_ += " " + k->name;
    }
    return {};
  }
  Block View() override {
    // Until the first WindowSizeMsg arrives, this buffer is 0 by 0.
    Buffer b(w_, h_);
    b.PutText(0, 0, "demo ready" + last_, Style{});
    return b;
  }

 private:
  int w_ = 0, h_ = 0;
  std::string last_ = " keys:";
};

// Run by the test below inside tmux; skipped in a normal run.
TEST(Demo, Program) {
  if (!getenv("DUET_TUI_DEMO")) GTEST_SKIP() << "runs only inside the suspend test";
  Demo d;
  Program<Msg> p(d);
  auto st = p.Run();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
}

class Tmux {
 public:
  // The socket name holds the pid, so parallel runs get separate tmux servers, and -f /dev/null
  // keeps user configuration out; the destructor kills that server.
  Tmux() : sock_("duet-tui-" + std::to_string(getpid())) {}
  ~Tmux() { testutil::Shell(base() + " kill-server 2>/dev/null"); }
  std::string base() const { return "tmux -L " + sock_ + " -f /dev/null"; }
  void send(const std::string& keys) { testutil::Shell(base() + " send-keys -t t " + keys); }
  std::string screen() { return testutil::Shell(base() + " capture-pane -p -t t"); }
  bool waitFor(const std::string& text) {
    // Polls every 20 ms up to 1500 times, so each wait gives up after about 30 seconds.
    for (int i = 0; i < 1500; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string sock_;
};

TEST(Suspend, CtrlZStopsAndFgResumes) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux not installed";
  char self[4096];
  // readlink writes no terminating NUL, hence the one byte kept free and the explicit terminator
  // below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  Tmux t;
  ASSERT_EQ(system((t.base() + " new-session -d -s t -x 80 -y 24 'env PS1=prompt\\$\\  bash --norc --noprofile -i'").c_str()), 0);
  ASSERT_TRUE(t.waitFor("prompt$"));
  // The test binary runs itself again inside the shell, filtered to Demo.Program, with leak
  // checking off for that child.
  t.send(std::string("'DUET_TUI_DEMO=1 ASAN_OPTIONS=detect_leaks=0 ") + self +
         " --gtest_filter=Demo.Program' Enter");
  ASSERT_TRUE(t.waitFor("demo ready")) << t.screen();
  t.send("j");
  ASSERT_TRUE(t.waitFor("keys: j")) << t.screen();

  t.send("C-z");
  ASSERT_TRUE(t.waitFor("Stopped")) << t.screen();
  EXPECT_EQ(t.screen().find("demo ready"), std::string::npos);  // the shell's screen is back

  t.send("fg Enter");
  ASSERT_TRUE(t.waitFor("demo ready keys: j")) << t.screen();  // redrawn in full
  t.send("k");
  ASSERT_TRUE(t.waitFor("keys: j k")) << t.screen();  // raw mode again: no echo, no line buffering

  t.send("q");
  // PASSED is printed by the child's test run once q makes Run return with a value.
  ASSERT_TRUE(t.waitFor("PASSED")) << t.screen();
}

}  // namespace
}  // namespace tui
