/*
 * Drives models through Headless, a runner that stands in for the terminal: its constructor
 * delivers a WindowSizeMsg and then Init's command, and Key, Type and Advance feed messages into
 * Update and run the returned commands before returning, so each test reads the model's state
 * right after. Ticks wait on a virtual clock that only Advance moves, exec requests are recorded
 * and answered only by a fake, and terminal writes, repaints and mouse mode are kept for
 * inspection. Set limits turn a run that never settles into HeadlessGaveUp.
 */
#include "tui/headless.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/queue.h"
#include "tui/cell.h"
#include "tui/output.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

struct NoteMsg {
  std::string text;
};
// Carries an Exec's result back into Update, where it is recorded as "exec" plus the exit code.
struct ExecDone {
  ExecResult r;
};
using Msg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, NoteMsg, ExecDone>;

// Records every message it gets as a string in seen, and View draws the newest one on the top row,
// which is how the screen shows "loaded" after Init.
class Notes : public Model<Msg> {
 public:
  std::vector<std::string> seen;
  int w = 0, h = 0;
  // Capacity 2 is less than the five values the worker pushes, so the worker and the chain of
  // waits have to run side by side for both to finish.
  std::shared_ptr<core::BoundedQueue<int>> q = std::make_shared<core::BoundedQueue<int>>(2);

  // Init's message arrives after the constructor's size message, giving seen {"size", "loaded"}.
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
      // Each "got N" returns a new wait, so the chain keeps popping until Pop comes back empty and
      // "queue closed" ends it: five gets, the worker's note and the close make the seven lines
      // counted below.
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
    // Every other alternative of Msg has returned above, so only a KeyMsg is left here.
    auto k = std::get<KeyMsg>(msg);
    // Name, text and an alt mark joined by bars: alt+x gives "alt+x|x|alt" and ctrl+c, which has
    // no text, gives "ctrl+c|".
    seen.push_back(k.name + "|" + k.text + (k.alt ? "|alt" : ""));
    if (k.name == "q") return Cmd<Msg>::Quit();
    if (k.name == "w") WriteToTerminal("\x1b]52;c;aGk=\x07");
    if (k.name == "t")
      return Cmd<Msg>::Batch({Cmd<Msg>::Tick(1h, [] { return Msg(NoteMsg{"tick"}); }), Cmd<Msg>::MouseOff()});
    if (k.name == "e")
      return Cmd<Msg>::Exec({{"vi", "x"}, "", {}}, [](ExecResult r) { return Msg(ExecDone{r}); });
    // No result callback, so the request is recorded but no message comes back.
    if (k.name == "E") return Cmd<Msg>::Exec({{"vi", "y"}, "", {}});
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
    // Sized by the last WindowSizeMsg; both sides stay 0 until that message arrives.
    Buffer b(w, h);
    b.PutText(0, 0, seen.empty() ? "" : seen.back(), Style{});
    return b;
  }

 private:
  Cmd<Msg> wait() {
    auto queue = q;
    // The lambda holds its own copy of the shared_ptr, so the queue it pops stays alive while the
    // command runs.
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
  // One KeyMsg per character, so three calls add four entries to seen.
  h.Type("яb");
  h.Key("ctrl+c");
  EXPECT_EQ(std::vector<std::string>(m.seen.end() - 4, m.seen.end()),
            (std::vector<std::string>{"alt+x|x|alt", "я|я", "b|b", "ctrl+c|"}));

  EXPECT_TRUE(h.MouseEnabled());
  h.Key("t");  // a tick waits for the virtual clock
  EXPECT_EQ(m.seen.back(), "t|t");
  EXPECT_FALSE(h.MouseEnabled());
  h.Advance(59min);
  EXPECT_EQ(m.seen.back(), "t|t");
  h.Advance(1min);
  EXPECT_EQ(m.seen.back(), "tick");

  h.Key("e");  // no fake: nothing runs, the request is recorded
  EXPECT_EQ(m.seen.back(), "e|e");
  ASSERT_EQ(h.Execs().size(), 1u);
  EXPECT_EQ(h.Execs()[0].argv, (std::vector<std::string>{"vi", "x"}));
  // From now on exec requests get this result; the call at 598 had no fake and produced no
  // message.
  h.SetExecFake([](const ExecSpec&) { return ExecResult{3, core::Error("exit status 3"), true}; });
  h.Key("e");
  EXPECT_EQ(m.seen.back(), "exec 3");

  h.Key("E");  // no result callback: nothing comes back
  EXPECT_EQ(m.seen.back(), "E|E");
  // Unfaked, faked and callback-less requests are all recorded: three in total.
  EXPECT_EQ(h.Execs().size(), 3u);

  h.Key("w");
  EXPECT_EQ(h.Written(), "\x1b]52;c;aGk=\x07");

  h.Key("q");
  EXPECT_TRUE(h.Quitted());
  // Once Quitted is set, later keys never reach Update.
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

// The runtime's own commands: work without a message, failing tasks, the
// virtual clock and a repaint request.
struct Flash {
  int n;
};
using RMsg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, NoteMsg, Flash, TaskErrorMsg>;

class Clocked : public Model<RMsg> {
 public:
  std::vector<std::string> seen;
  // Spawned work may run on another thread, so the counter is atomic, and the lambda holds a
  // shared_ptr copy of it.
  std::shared_ptr<std::atomic<int>> worked = std::make_shared<std::atomic<int>>(0);

  Cmd<RMsg> Init() override { return {}; }
  Cmd<RMsg> Update(RMsg msg) override {
    using C = Cmd<RMsg>;
    if (std::holds_alternative<WindowSizeMsg>(msg)) return {};
    if (auto* f = std::get_if<Flash>(&msg)) {
      seen.push_back("flash " + std::to_string(f->n));
      // Re-armed three times, like a blinking highlight.
      if (f->n < 3) return C::Tick(100ms, [n = f->n] { return RMsg(Flash{n + 1}); });
      return {};
    }
    if (auto* n = std::get_if<NoteMsg>(&msg)) {
      seen.push_back(n->text);
      return {};
    }
    if (auto* e = std::get_if<TaskErrorMsg>(&msg)) {
      seen.push_back("error: " + e->err.Message());
      return {};
    }
    auto k = std::get<KeyMsg>(msg).name;
    if (k == "s") {
      auto w = worked;
      return C::Spawn([w] { (*w)++; });
    }
    if (k == "f") return C::Func([]() -> RMsg { throw std::runtime_error("disk on fire"); });
    if (k == "F") return C::Spawn([] { throw core::Error("no space left on device"); });
    // A thrown value that is not an exception; its error message reads "unknown exception".
    if (k == "T") return C::Tick(10ms, []() -> RMsg { throw 42; });
    if (k == "h")
      return C::Batch({C::Tick(1000ms, [] { return RMsg(NoteMsg{"notice closes"}); }),
                       C::Tick(100ms, [] { return RMsg(Flash{1}); })});
    if (k == "ctrl+l") return C::Repaint();
    if (k == "m") return C::FuncMaybe([]() -> std::optional<RMsg> { return std::nullopt; });
    if (k == "M") return C::FuncMaybe([]() -> std::optional<RMsg> { return RMsg(NoteMsg{"maybe"}); });
    // The command answers with the same key, so Update and this command feed each other for ever,
    // until the message limit stops the run.
    if (k == "loop") return C::Func([] { return RMsg(KeyFromName("loop")); });
    // Sleeps one real second, longer than the 300ms wait limit set in the test that uses it.
    if (k == "stuck") return C::Func([] {
      std::this_thread::sleep_for(1s);
      return RMsg(NoteMsg{"late"});
    });
    return {};
  }
  Block View() override { return Buffer(10, 2); }
};

TEST(Headless, SpawnDeliversNothingAndFailingTasksBecomeMessages) {
  Clocked m;
  Headless<RMsg> h(m, 10, 2);
  h.Key("s");
  // The spawned work has already run when Key returns, yet it sends no message to Update.
  EXPECT_EQ(*m.worked, 1);  // finished before Key returned
  EXPECT_TRUE(m.seen.empty());
  // A function that may have nothing to say delivers only what it returns.
  h.Key("m");
  EXPECT_TRUE(m.seen.empty());
  h.Key("M");
  EXPECT_EQ(m.seen, std::vector<std::string>{"maybe"});
  m.seen.clear();

  h.Key("f");
  h.Key("F");
  h.Key("T");
  // The failing tick runs only once the clock reaches its 10ms.
  h.Advance(10ms);
  EXPECT_EQ(m.seen, (std::vector<std::string>{"error: background task failed: disk on fire",
                                              "error: background task failed: no space left on device",
                                              "error: background task failed: unknown exception"}));
  h.Key("ctrl+l");
  EXPECT_EQ(h.Repaints(), 1);
}

TEST(Headless, TicksFireInTimeOrderWhenTheClockAdvances) {
  Clocked m;
  Headless<RMsg> h(m, 10, 2);
  h.Key("h");
  EXPECT_TRUE(m.seen.empty());
  EXPECT_EQ(h.PendingTicks(), 2u);
  h.Advance(99ms);
  EXPECT_TRUE(m.seen.empty());
  h.Advance(1ms);
  EXPECT_EQ(m.seen, (std::vector<std::string>{"flash 1"}));
  // One long step fires the re-armed ticks too, each at its own time.
  h.Advance(5s);
  EXPECT_EQ(m.seen, (std::vector<std::string>{"flash 1", "flash 2", "flash 3", "notice closes"}));
  EXPECT_EQ(h.Now(), 5100ms);
  EXPECT_EQ(h.PendingTicks(), 0u);
}

// The interface's own waits read tui::Now: while a runner lives it is the
// runner's clock, which only Advance moves; the steady clock again after.
TEST(Headless, TheInterfaceClockIsTheRunnersWhileItLives) {
  Clocked m;
  const auto before = std::chrono::steady_clock::now();
  {
    Headless<RMsg> h(m, 10, 2);
    const auto start = Now();
    std::this_thread::sleep_for(5ms);
    // The real 5ms sleep does not move the runner's clock.
    EXPECT_EQ(Now(), start);
    h.Advance(250ms);
    EXPECT_EQ(Now() - start, 250ms);
    std::chrono::steady_clock::time_point seen;
    std::thread([&] { seen = Now(); }).join();  // background work sees it too
    EXPECT_EQ(seen - start, 250ms);
  }
  const auto after = Now();
  // After the runner is gone Now reads the steady clock again, which has moved past the real
  // sleep.
  EXPECT_GE(after, before + 5ms);
  EXPECT_LT(after, std::chrono::steady_clock::now() + 1ms);
}

TEST(Headless, ARunThatNeverSettlesFailsLoudly) {
  Clocked m;
  Headless<RMsg> h(m, 10, 2);
  h.SetMessageLimit(50);
  EXPECT_THROW(h.Key("loop"), HeadlessGaveUp);
  Clocked m2;
  Headless<RMsg> h2(m2, 10, 2);
  h2.SetWaitLimit(300ms);
  EXPECT_THROW(h2.Key("stuck"), HeadlessGaveUp);
}

// A model whose messages cannot hold the error: it is logged, not delivered.
TEST(Headless, TaskErrorsOfModelsWithoutTheMessageAreLogged) {
  // Msg has no TaskErrorMsg, so Init's failure cannot be delivered and goes to the log instead.
  struct Plain : Model<Msg> {
    int updates = 0;
    Cmd<Msg> Init() override { return Cmd<Msg>::Func([]() -> Msg { throw std::runtime_error("boom"); }); }
    Cmd<Msg> Update(Msg) override {
      updates++;
      return {};
    }
    Block View() override { return Buffer(1, 1); }
  } m;
  char tmpl[] = "/tmp/duet-headless-log-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(core::LogToFile(dir + "/log"));
  { Headless<Msg> h(m, 10, 2); }
  core::LogDiscard();
  // Only the constructor's WindowSizeMsg reaches Update; the failed Init command delivers nothing.
  EXPECT_EQ(m.updates, 1);  // the window size only
  std::ifstream in(dir + "/log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("[ERROR] background task failed: boom"), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tui
