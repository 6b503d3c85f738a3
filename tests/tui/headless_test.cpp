#include "tui/headless.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/queue.h"
#include "tui/cell.h"
#include "tui/output.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

struct NoteMsg {
  std::string text;
};
struct ExecDone {
  ExecResult r;
};
using Msg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, NoteMsg, ExecDone>;

class Notes : public Model<Msg> {
 public:
  std::vector<std::string> seen;
  int w = 0, h = 0;
  std::shared_ptr<core::BoundedQueue<int>> q = std::make_shared<core::BoundedQueue<int>>(2);

  Cmd<Msg> Init() override { return Cmd<Msg>::Func([] { return Msg(NoteMsg{"loaded"}); }); }
  Cmd<Msg> Update(Msg msg) override {
    if (auto* s = std::get_if<WindowSizeMsg>(&msg)) {
      w = s->width;
      h = s->height;
      seen.push_back("size");
      return {};
    }
    if (auto* n = std::get_if<NoteMsg>(&msg)) {
      seen.push_back(n->text);
      if (n->text.starts_with("got ")) return wait();  // re-armed like a progress wait
      return {};
    }
    if (auto* e = std::get_if<ExecDone>(&msg)) {
      seen.push_back("exec " + std::to_string(e->r.exitCode));
      return {};
    }
    if (auto* m = std::get_if<MouseMsg>(&msg)) {
      seen.push_back("mouse " + std::to_string(m->x));
      return {};
    }
    auto k = std::get<KeyMsg>(msg);
    seen.push_back(k.name + "|" + k.text + (k.alt ? "|alt" : ""));
    if (k.name == "q") return Cmd<Msg>::Quit();
    if (k.name == "w") WriteToTerminal("\x1b]52;c;aGk=\x07");
    if (k.name == "t")
      return Cmd<Msg>::Batch({Cmd<Msg>::Tick(1h, [] { return Msg(NoteMsg{"tick"}); }), Cmd<Msg>::MouseOff()});
    if (k.name == "e")
      return Cmd<Msg>::Exec({{"vi", "x"}, "", {}}, [](ExecResult r) { return Msg(ExecDone{r}); });
    if (k.name == "j") {
      // A worker that fills a small queue and a wait that drains it, as jobs do.
      auto queue = q;
      return Cmd<Msg>::Batch({Cmd<Msg>::Func([queue] {
                                for (int i = 0; i < 5; ++i) queue->Push(i);
                                queue->Close();
                                return Msg(NoteMsg{"worker done"});
                              }),
                              wait()});
    }
    return {};
  }
  Block View() override {
    Buffer b(w, h);
    b.PutText(0, 0, seen.empty() ? "" : seen.back(), Style{});
    return b;
  }

 private:
  Cmd<Msg> wait() {
    auto queue = q;
    return Cmd<Msg>::Func([queue] {
      auto v = queue->Pop();
      return Msg(NoteMsg{v ? "got " + std::to_string(*v) : "queue closed"});
    });
  }
};

TEST(Headless, RunsCommandsAndFeedsMessagesBack) {
  Notes m;
  Headless<Msg> h(m, 40, 10);
  EXPECT_EQ(m.seen, (std::vector<std::string>{"size", "loaded"}));
  EXPECT_EQ(h.Screen().Width(), 40);
  EXPECT_EQ(h.ScreenText().substr(0, 6), "loaded");

  h.Key("alt+x");
  h.Type("яb");
  h.Key("ctrl+c");
  EXPECT_EQ(std::vector<std::string>(m.seen.end() - 4, m.seen.end()),
            (std::vector<std::string>{"alt+x|x|alt", "я|я", "b|b", "ctrl+c|"}));

  EXPECT_TRUE(h.MouseEnabled());
  h.Key("t");  // ticks fire at once, whatever their delay
  EXPECT_EQ(m.seen.back(), "tick");
  EXPECT_FALSE(h.MouseEnabled());

  h.Key("e");  // no fake: nothing runs, the request is recorded
  EXPECT_EQ(m.seen.back(), "e|e");
  ASSERT_EQ(h.Execs().size(), 1u);
  EXPECT_EQ(h.Execs()[0].argv, (std::vector<std::string>{"vi", "x"}));
  h.SetExecFake([](const ExecSpec&) { return ExecResult{3, core::Error("exit status 3"), true}; });
  h.Key("e");
  EXPECT_EQ(m.seen.back(), "exec 3");

  h.Key("w");
  EXPECT_EQ(h.Written(), "\x1b]52;c;aGk=\x07");

  h.Key("q");
  EXPECT_TRUE(h.Quitted());
  h.Key("x");  // nothing after quit
  EXPECT_EQ(m.seen.back(), "q|q");
}

TEST(Headless, WorkerAndWaitOnABoundedQueueBothFinish) {
  Notes m;
  Headless<Msg> h(m, 20, 5);
  h.Key("j");
  std::vector<std::string> got;
  for (const auto& s : m.seen)
    if (s.starts_with("got ") || s == "worker done" || s == "queue closed") got.push_back(s);
  EXPECT_EQ(std::count(got.begin(), got.end(), "worker done"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "queue closed"), 1);
  EXPECT_EQ(got.size(), 7u);
}

}  // namespace
}  // namespace tui
