/*
 * Runs a Program against a pseudo-terminal. The program owns the slave side, while a reader thread
 * feeds everything written to the master into a terminal emulator, and the test thread types bytes
 * into the master. RecordingModel logs each message and draws the last lines of that log, so a
 * test can wait for a log line and then compare the emulator's screen with the last drawn view.
 * All waiting goes through polling in waitFor. Further tests call RunForeground directly and
 * exercise the WorkerPool that runs commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <pty.h>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/queue.h"
#include "tui/cell.h"
#include "tui/output.h"
#include "tui/program.h"
#include "vterm_screen.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

struct TextMsg {
  std::string text;
};
struct ExecDoneMsg {
  ExecResult result;
};
using Msg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, TextMsg, ExecDoneMsg>;

// Records every message it sees and shows the last lines of that record.
class RecordingModel : public Model<Msg> {
 public:
  // Called for each key; the command it returns is what Update hands back to the program.
  std::function<Cmd<Msg>(const KeyMsg&)> onKey;
  Cmd<Msg> initCmd;
  int extraW = 0, extraH = 0;  // draw more than the terminal holds

  Cmd<Msg> Init() override { return initCmd; }
  // Each message becomes one log line, and a size message also sets the size View draws. The lock
  // guards the log because the test thread reads it through Log, Saw and LastView while the
  // program calls Update.
  Cmd<Msg> Update(Msg msg) override {
    std::string line;
    Cmd<Msg> cmd;
    if (auto* k = std::get_if<KeyMsg>(&msg)) {
      line = "key " + k->name + (k->paste ? " paste=" + k->text : "");
      if (onKey) cmd = onKey(*k);
    } else if (auto* m = std::get_if<MouseMsg>(&msg)) {
      line = "mouse " + std::to_string(m->x) + "," + std::to_string(m->y) + " " +
             std::to_string(int(m->action)) + " " + std::to_string(int(m->button));
    } else if (auto* s = std::get_if<WindowSizeMsg>(&msg)) {
      line = "size " + std::to_string(s->width) + "x" + std::to_string(s->height);
      w_ = s->width;
      h_ = s->height;
    } else if (auto* t = std::get_if<TextMsg>(&msg)) {
      line = "text " + t->text;
    } else if (auto* e = std::get_if<ExecDoneMsg>(&msg)) {
      line = "exec " + std::to_string(e->result.exitCode) + " " + e->result.err.Message();
    }
    std::lock_guard lk(mu_);
    log_.push_back(line);
    return cmd;
  }
  // Atomic because tests read it from their own thread while the program draws.
  std::atomic<int> views{0};
  Block View() override {
    views++;
    Style fill;
    if (extraW || extraH) fill.bg = Color::Rgb(90, 0, 0);  // every cell gets written
    Buffer b(w_ + extraW, h_ + extraH, fill);
    std::lock_guard lk(mu_);
    size_t from = log_.size() > static_cast<size_t>(h_) ? log_.size() - h_ : 0;
    for (size_t i = from; i < log_.size(); ++i) b.PutText(0, static_cast<int>(i - from), log_[i], fill);
    // Kept so a test can compare the emulator's screen with exactly what was drawn last.
    lastView_ = b;
    return b;
  }
  std::vector<std::string> Log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  bool Saw(const std::string& line) {
    for (const auto& l : Log())
      if (l == line) return true;
    return false;
  }
  Buffer LastView() {
    std::lock_guard lk(mu_);
    return lastView_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
  Buffer lastView_;
  int w_ = 0, h_ = 0;
};

// Checks every 10 ms for 1000 rounds, about ten seconds, then once more.
bool waitFor(const std::function<bool()>& pred) {
  // Generous: the condition either comes or the test fails; no timing is asserted.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A pseudo-terminal with the program on its slave side and an emulator on
// the master side.
class PtyFixture : public ::testing::Test {
 protected:
  // The pty starts at 80x24, the size both the first size message and the emulator expect. The
  // slave's settings are saved before the program changes them, so tests can check they come back.
  void SetUp() override {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    tcgetattr(slave_, &original_);
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stopReader_) {
        struct pollfd p {master_, POLLIN, 0};
        // The 20 ms timeout lets the loop see stopReader_ even when nothing arrives; a read of
        // zero or an error means the master is gone.
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        screen_.Feed(std::string_view(buf, static_cast<size_t>(n)));
      }
    });
  }
  void TearDown() override {
    // Closing the master ends the program's input, which ends Run as a hang-up, so the join
    // returns.
    if (runner_.joinable()) {
      if (!done_) closeMaster();
      runner_.join();
    }
    stopReader_ = true;
    reader_.join();
    // master_ is -1 once closeMaster has closed it.
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  void start(RecordingModel& m) {
    ProgramOptions o;
    // One slave descriptor serves for both input and output, as a real terminal does.
    o.inFd = slave_;
    o.outFd = slave_;
    o.colors = ColorProfile::TrueColor;
    o.term = "xterm-256color";
    program_ = std::make_unique<Program<Msg>>(m, o);
    runner_ = std::thread([this] {
      status_ = program_->Run();
      done_ = true;
    });
    // Waits for both the first size message and the first frame on the emulator, so each test
    // starts from a drawn screen.
    ASSERT_TRUE(waitFor([&] { return m.Saw("size 80x24") && screen_.Row(0).starts_with("size 80x24"); }));
  }
  void type(std::string_view bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void closeMaster() {
    stopReader_ = true;
    reader_.join();
    close(master_);
    master_ = -1;
    // A thread that ends at once keeps TearDown's join valid after the reader was already joined
    // here.
    reader_ = std::thread([] {});
  }
  bool finished() { return waitFor([&] { return done_.load(); }); }

  int master_ = -1, slave_ = -1;
  struct termios original_ {};
  testing::VScreen screen_{80, 24};
  std::thread reader_, runner_;
  std::atomic<bool> stopReader_{false}, done_{false};
  std::unique_ptr<Program<Msg>> program_;
  core::Status status_;
};

TEST_F(PtyFixture, SetsUpTheTerminalAndRestoresItOnQuit) {
  RecordingModel m;
  const std::string lastWords = "\x1b_Ga=d,d=I,i=31337\x1b\\";  // a picture taken away at quit
  m.onKey = [&](const KeyMsg& k) {
    if (k.name != "q") return Cmd<Msg>();
    // Written from Update just before quitting, so the order of the final output can be checked
    // below.
    WriteToTerminal(lastWords);
    return Cmd<Msg>::Quit();
  };
  start(m);
  struct termios raw {};
  tcgetattr(slave_, &raw);
  // Line editing, echo and signal keys are off while the program runs.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  std::string all = screen_.All();
  // Alternate screen, hidden cursor, bracketed paste, button-event mouse tracking and SGR mouse
  // reports must each have been requested.
  for (const char* seq : {"\x1b[?1049h", "\x1b[?25l", "\x1b[?2004h", "\x1b[?1002h", "\x1b[?1006h"})
    EXPECT_NE(all.find(seq), std::string::npos) << seq + 1;
  EXPECT_EQ(m.Log().front(), "size 80x24");

  // A plain key, Left with modifier 3 (logged as alt+left), and a two-byte UTF-8 character.
  type("j\x1b[1;3D\xd0\xb9");
  ASSERT_TRUE(waitFor([&] { return m.Saw("key й"); }));
  type("\x1b");  // a lone Esc arrives once its short deadline passes
  ASSERT_TRUE(waitFor([&] { return m.Saw("key esc"); }));
  // An SGR mouse press at 1-based column 5, row 3, logged 0-based as 4,2, then a bracketed paste
  // that arrives as a key with an empty name and the pasted text.
  type("\x1b[<0;5;3M\x1b[200~pasted\x1b[201~");
  ASSERT_TRUE(waitFor([&] { return m.Saw("key  paste=pasted"); }));
  EXPECT_TRUE(m.Saw("key j"));
  EXPECT_TRUE(m.Saw("key alt+left"));
  EXPECT_TRUE(m.Saw("mouse 4,2 0 1"));
  // The screen shows the last view.
  ASSERT_TRUE(waitFor([&] { return screen_.Diff(m.LastView(), false).empty(); }));

  type("q");
  ASSERT_TRUE(finished());
  EXPECT_TRUE(status_.has_value());
  // Zero means no signal ended the run.
  EXPECT_EQ(program_->EndSignal(), 0);
  struct termios after {};
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  // Leaving the alternate screen is the last thing written.
  ASSERT_TRUE(waitFor([&] { return screen_.All().ends_with("\x1b[?1049l"); }));
  all = screen_.All();
  size_t leave = all.rfind("\x1b[?1006l");
  ASSERT_NE(leave, std::string::npos);
  // What was asked for last went out before the terminal was given back.
  size_t said = all.rfind(lastWords);
  ASSERT_NE(said, std::string::npos);
  EXPECT_LT(said, leave);
  EXPECT_NE(all.find("\x1b[?25h", leave), std::string::npos);
  EXPECT_NE(all.find("\x1b[?2004l", leave), std::string::npos);
}

TEST_F(PtyFixture, CommandsDeliverTheirMessages) {
  RecordingModel m;
  auto gate = std::make_shared<core::BoundedQueue<int>>(1);
  m.onKey = [gate](const KeyMsg& k) -> Cmd<Msg> {
    if (k.name == "f") return Cmd<Msg>::Func([] { return Msg(TextMsg{"from worker"}); });
    if (k.name == "t") return Cmd<Msg>::Tick(30ms, [] { return Msg(TextMsg{"tick"}); });
    if (k.name == "b") {
      // Many functions blocked on a queue must not keep the one that feeds it from running.
      std::vector<Cmd<Msg>> cmds;
      // Eight poppers are submitted before the one feeder; eight "unblocked" lines show the feeder
      // still got a thread.
      for (int i = 0; i < 8; ++i)
        cmds.push_back(Cmd<Msg>::Func([gate] {
          auto v = gate->Pop();
          return Msg(TextMsg{"unblocked " + std::to_string(v.value_or(-1))});
        }));
      cmds.push_back(Cmd<Msg>::Func([gate] {
        for (int i = 0; i < 8; ++i) gate->Push(i);
        return Msg(TextMsg{"fed"});
      }));
      return Cmd<Msg>::Batch(std::move(cmds));
    }
    if (k.name == "w") {
      // From a worker, with no message to follow: written all the same.
      return Cmd<Msg>::Func([] {
        WriteToTerminal("\x1b]52;c;aGk=\x07");
        std::this_thread::sleep_for(std::chrono::hours(1));
        return Msg(TextMsg{"never"});
      });
    }
    if (k.name == "m") return Cmd<Msg>::MouseOff();
    if (k.name == "M") return Cmd<Msg>::MouseOn();
    return {};
  };
  m.initCmd = Cmd<Msg>::Func([] { return Msg(TextMsg{"init"}); });
  start(m);
  ASSERT_TRUE(waitFor([&] { return m.Saw("text init"); }));
  type("f");
  ASSERT_TRUE(waitFor([&] { return m.Saw("text from worker"); }));
  type("t");
  ASSERT_TRUE(waitFor([&] { return m.Saw("text tick"); }));
  auto log = m.Log();
  // The tick came after its key.
  auto pos = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
  // pos is the index in the snapshot taken above, so the key must come before its tick.
  EXPECT_LT(pos("key t"), pos("text tick"));
  type("b");
  ASSERT_TRUE(waitFor([&] {
    auto l = m.Log();
    return std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.starts_with("text unblocked"); }) == 8;
  }));
  EXPECT_TRUE(m.Saw("text fed"));

  type("w");
  ASSERT_TRUE(waitFor([&] { return screen_.All().find("\x1b]52;c;aGk=\x07") != std::string::npos; }));

  type("m");
  ASSERT_TRUE(waitFor([&] { return screen_.All().find("\x1b[?1002l") != std::string::npos; }));
  type("M");
  ASSERT_TRUE(waitFor([&] {
    std::string a = screen_.All();
    // The last enable must come after the first disable: mouse reporting was switched back on.
    return a.rfind("\x1b[?1002h") > a.find("\x1b[?1002l");
  }));
}

TEST_F(PtyFixture, MessagesReadyTogetherGiveOneFrame) {
  RecordingModel m;
  m.onKey = [](const KeyMsg& k) -> Cmd<Msg> {
    if (k.name != "c") return {};
    std::vector<Cmd<Msg>> ticks;
    // Fifty zero-delay ticks become ready at about the same time.
    for (int i = 0; i < 50; ++i)
      ticks.push_back(Cmd<Msg>::Tick(0ms, [i] { return Msg(TextMsg{"t" + std::to_string(i)}); }));
    return Cmd<Msg>::Batch(std::move(ticks));
  };
  start(m);
  ASSERT_TRUE(waitFor([&] { return screen_.Diff(m.LastView(), false).empty(); }));
  int before = m.views;
  type("c");
  // The log holds the size line, "key c" and t0 to t49, 52 lines; the last 24 are drawn, so t49 is
  // on row 23.
  ASSERT_TRUE(waitFor([&] { return m.Saw("text t49") && screen_.Row(23).starts_with("text t49"); }));
  // The key and all fifty tick messages are handled before a single View.
  EXPECT_EQ(m.views - before, 1);
}

TEST_F(PtyFixture, RunsAnOutsideProgramAndComesBack) {
  RecordingModel m;
  m.onKey = [](const KeyMsg& k) -> Cmd<Msg> {
    auto done = [](ExecResult r) { return Msg(ExecDoneMsg{std::move(r)}); };
    // The request holds the arguments, a working directory (empty here) and extra environment
    // entries; done turns the result into a message.
    if (k.name == "x") return Cmd<Msg>::Exec({{"sh", "-c", "echo child-says-hi; exit 3"}, "", {}}, done);
    if (k.name == "d") return Cmd<Msg>::Exec({{"sh", "-c", "pwd; echo $DUET_T"}, "/tmp", {"DUET_T=v1"}}, done);
    if (k.name == "n") return Cmd<Msg>::Exec({{"no-such-program-here"}, "", {}}, done);
    return {};
  };
  start(m);
  type("x");
  ASSERT_TRUE(waitFor([&] { return m.Saw("exec 3 exit status 3"); }));
  // The interface left the screen before the program ran and came back after.
  ASSERT_TRUE(waitFor([&] {
    std::string all = screen_.All();
    size_t said = all.find("child-says-hi");
    // Searching back from the child's output finds the alternate-screen exit before it, and
    // searching forward finds re-entry after it.
    return said != std::string::npos && all.rfind("\x1b[?1049l", said) < said &&
           all.find("\x1b[?1049h", said) != std::string::npos;
  }));
  ASSERT_TRUE(waitFor([&] { return screen_.Diff(m.LastView(), false).empty(); }));
  struct termios raw {};
  tcgetattr(slave_, &raw);
  // Raw mode is back once the child has ended.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);

  type("d");
  ASSERT_TRUE(waitFor([&] { return m.Saw("exec 0 "); }));
  // The child writes under the terminal's normal output settings, so its newline reaches the
  // screen as \r\n.
  EXPECT_TRUE(waitFor([&] { return screen_.All().find("/tmp\r\nv1") != std::string::npos; }));
  type("n");
  ASSERT_TRUE(waitFor([&] {
    // A program that cannot be found gives exit code -1 together with this message.
    return m.Saw("exec -1 exec: \"no-such-program-here\": executable file not found in $PATH");
  }));
  // Input still works afterwards.
  type("z");
  ASSERT_TRUE(waitFor([&] { return m.Saw("key z"); }));
}

TEST_F(PtyFixture, InputLeftOverFromAnOutsideProgramIsNotTakenAsKeys) {
  RecordingModel m;
  m.onKey = [](const KeyMsg& k) -> Cmd<Msg> {
    auto done = [](ExecResult r) { return Msg(ExecDoneMsg{std::move(r)}); };
    if (k.name == "x") return Cmd<Msg>::Exec({{"sh", "-c", "read line"}, "", {}}, done);
    return {};
  };
  start(m);
  type("x");
  // The program has the terminal (its own line mode) and reads one line.
  ASSERT_TRUE(waitFor([&] {
    struct termios t {};
    tcgetattr(slave_, &t);
    // Canonical mode is on only while the child holds the terminal, so this shows it has started.
    return (t.c_lflag & ICANON) != 0;
  }));
  // Behind its line: keys and a mouse release it never read.
  type("done\n" "jm\x1b[<0;3;3m");
  ASSERT_TRUE(waitFor([&] { return m.Saw("exec 0 "); }));
  // The rest of a report cut in two, as the first bytes after the program.
  type(";3m");
  type("z");
  ASSERT_TRUE(waitFor([&] { return m.Saw("key z"); }));
  auto log = m.Log();
  auto at = std::find(log.begin(), log.end(), "exec 0 ");
  // Only "z" follows the exec result: neither the leftover bytes nor the report fragment reached
  // the model as keys.
  EXPECT_EQ(std::vector<std::string>(at + 1, log.end()), (std::vector<std::string>{"key z"}));
}

TEST_F(PtyFixture, ResizeSendsTheNewSizeAndRedraws) {
  RecordingModel m;
  start(m);
  struct winsize ws {};
  ws.ws_col = 100;
  ws.ws_row = 30;
  // The kernel's size changes first, then the emulator's, then SIGWINCH goes to this process,
  // where the program runs.
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  screen_.Resize(100, 30);
  kill(getpid(), SIGWINCH);
  ASSERT_TRUE(waitFor([&] { return m.Saw("size 100x30"); }));
  ASSERT_TRUE(waitFor([&] { return screen_.Diff(m.LastView(), false).empty(); }));
}

// The window shrinks and grows back to the same size before a frame: what
// the terminal cut off is drawn again all the same.
TEST_F(PtyFixture, ShrinkAndRegrowRepaintsEverything) {
  RecordingModel m;
  start(m);
  type("abcdefgh");
  // Row 0 holds the size line and the eight keys fill rows 1 to 8.
  ASSERT_TRUE(waitFor([&] { return screen_.Row(8).starts_with("key h"); }));
  // Only the emulator changes; the pty keeps 80x24, so the SIGWINCH below reports an unchanged
  // size.
  screen_.Resize(20, 4);
  screen_.Resize(80, 24);
  ASSERT_FALSE(screen_.Diff(m.LastView(), false).empty());  // the terminal lost rows
  kill(getpid(), SIGWINCH);
  ASSERT_TRUE(waitFor([&] { return screen_.Diff(m.LastView(), false).empty(); }))
      << screen_.Diff(m.LastView(), false);
}

// Repaint (Ctrl+L): the next frame clears the screen and draws it all.
TEST_F(PtyFixture, RepaintRedrawsTheWholeScreen) {
  RecordingModel m;
  m.onKey = [](const KeyMsg& k) { return k.name == "ctrl+l" ? Cmd<Msg>::Repaint() : Cmd<Msg>(); };
  start(m);
  // Written straight into the emulator, not through the pty, so the program cannot know the screen
  // changed.
  screen_.Feed("\x1b[H\x1b[2Jscribbled over");
  // Byte 0x0c is Ctrl+L.
  type("\x0c");
  ASSERT_TRUE(waitFor([&] { return m.Saw("key ctrl+l"); }));
  ASSERT_TRUE(waitFor([&] { return screen_.Diff(m.LastView(), false).empty(); }))
      << screen_.Diff(m.LastView(), false);
}

TEST_F(PtyFixture, AFrameLargerThanTheTerminalIsCutNotScrolled) {
  RecordingModel m;
  m.extraW = 20;
  m.extraH = 6;
  start(m);
  type("a");
  // The view is 100x30 on an 80x24 screen; had the output scrolled, row 0 would no longer show the
  // size line.
  ASSERT_TRUE(waitFor([&] { return screen_.Row(1).starts_with("key a"); }));
  EXPECT_TRUE(screen_.Row(0).starts_with("size 80x24"));
}

TEST_F(PtyFixture, EndOfInputEndsCleanly) {
  RecordingModel m;
  start(m);
  closeMaster();
  ASSERT_TRUE(finished());
  EXPECT_TRUE(status_.has_value());
  EXPECT_EQ(program_->EndSignal(), SIGHUP);  // the terminal went away
}

// Output to a terminal that went away ends the program as its hang-up would.
TEST_F(PtyFixture, AnOutputThatGoesAwayEndsAsAHangUp) {
  // A second pty takes only the output, so its master can be closed while input keeps working.
  int outMaster = -1, outSlave = -1;
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(openpty(&outMaster, &outSlave, nullptr, nullptr, &ws), 0);
  RecordingModel m;
  m.onKey = [&](const KeyMsg& k) {
    // Closing the output master from Update makes the program's next writes fail.
    if (k.name == "x") close(outMaster);
    return Cmd<Msg>();
  };
  ProgramOptions o;
  o.inFd = slave_;
  o.outFd = outSlave;
  o.colors = ColorProfile::TrueColor;
  o.term = "xterm-256color";
  program_ = std::make_unique<Program<Msg>>(m, o);
  runner_ = std::thread([this] {
    status_ = program_->Run();
    done_ = true;
  });
  ASSERT_TRUE(waitFor([&] { return m.Saw("size 80x24"); }));
  type("x");
  ASSERT_TRUE(finished());
  EXPECT_TRUE(status_.has_value()) << status_.error().Message();
  EXPECT_EQ(program_->EndSignal(), SIGHUP);
  // Joined here, so TearDown finds no running runner_ and does not close the input master.
  runner_.join();
  close(outSlave);
}

TEST_F(PtyFixture, TerminationSignalEndsCleanlyAndRestores) {
  // Each round resets done_ and joins the runner, so the next start can reuse the fixture's thread
  // and program.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    RecordingModel m;
    done_ = false;
    start(m);
    // The signal goes to this process, which is where Run handles it.
    kill(getpid(), sig);
    ASSERT_TRUE(finished()) << sig;
    runner_.join();
    EXPECT_TRUE(status_.has_value());
    EXPECT_EQ(program_->EndSignal(), sig);
    struct termios after {};
    tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag, original_.c_lflag);
  }
}

TEST(Program, ADumbTerminalIsRefusedWithOneClearLine) {
  RecordingModel m;
  ProgramOptions o;
  o.term = "dumb";
  o.inFd = o.outFd = -2;  // never touched: the check comes first
  Program<Msg> p(m, o);
  auto st = p.Run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "terminal \"dumb\" cannot show duet: set TERM to your terminal's type");
}

TEST(Exec, ResultsOfOutsidePrograms) {
  EXPECT_FALSE(RunForeground({{"true"}, "", {}}).failed);
  // The shell kills itself, so the result reports a signal rather than an exit code.
  auto r = RunForeground({{"sh", "-c", "kill -KILL $$"}, "", {}});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.err.Message(), "signal: killed");
  r = RunForeground({{"true"}, "/no/such/dir", {}});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.err.Message(), "chdir /no/such/dir: no such file or directory");
  // An existing file that cannot be executed.
  r = RunForeground({{"/etc/passwd"}, "", {}});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.err.Message(), "fork/exec /etc/passwd: permission denied");
}

// Programs are found on PATH as tools are: never through an empty, "." or
// relative entry, whatever directory duet runs in.
TEST(Exec, PathSearchSkipsTheCurrentAndRelativeDirectories) {
  char tmpl[] = "/tmp/duet-path-XXXXXX";
  std::string root = mkdtemp(tmpl);
  auto script = [](const std::string& path, int code) {
    FILE* f = fopen(path.c_str(), "w");
    fprintf(f, "#!/bin/sh\nexit %d\n", code);
    fclose(f);
    chmod(path.c_str(), 0755);
  };
  mkdir((root + "/bin").c_str(), 0755);
  mkdir((root + "/rel").c_str(), 0755);
  script(root + "/duet-probe", 5);      // in the current directory
  script(root + "/rel/duet-probe", 6);  // in a relative PATH entry
  script(root + "/bin/duet-probe", 7);  // in an absolute one
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  struct Case {
    std::string path;
    int want;  // exit code, or -1 for not found
  };
  // Empty entries from a leading or trailing colon, "." and relative names are skipped, so scripts
  // in the current directory or in rel are never found through them. An absolute entry after a
  // skipped one still finds bin, exit 7; rel given as an absolute path gives 6.
  const Case cases[] = {
      {":/usr/bin", -1},       {"/usr/bin:", -1},          {".", -1},
      {"", -1},                {"rel", -1},                {"./rel:bin", -1},
      {":" + root + "/bin", 7}, {"." + std::string(":") + root + "/bin", 7},
      {root + "/rel", 6},
  };
  for (const auto& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    ExecResult r = RunForeground({{"duet-probe"}, "", {}});
    if (c.want < 0) {
      EXPECT_TRUE(r.failed) << c.path;
      EXPECT_EQ(r.err.Message(), "exec: \"duet-probe\": executable file not found in $PATH") << c.path;
    } else {
      EXPECT_EQ(r.exitCode, c.want) << c.path;
    }
  }
  // A name with a slash is run as given.
  EXPECT_EQ(RunForeground({{"./duet-probe"}, "", {}}).exitCode, 5);
  // PATH and the working directory belong to the whole process, so both are put back before the
  // directory is removed.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(chdir(oldCwd), 0);
  std::filesystem::remove_all(root);
}

// The pool has a bound: beyond it tasks wait their turn, and all still run.
TEST(WorkerPool, BoundedAndShutDownWithoutHanging) {
  {
    WorkerPool pool;
    auto gate = std::make_shared<core::BoundedQueue<int>>(1000);
    std::atomic<int> ran{0};
    // More tasks than the thread bound, each blocked on the queue until the pushes below.
    const int n = static_cast<int>(WorkerPool::kMaxThreads) + 36;
    for (int i = 0; i < n; ++i)
      pool.Submit([gate, &ran] {
        if (gate->Pop()) ran++;
      });
    EXPECT_LE(pool.Threads(), WorkerPool::kMaxThreads);
    for (int i = 0; i < n; ++i) gate->Push(i);
    ASSERT_TRUE(waitFor([&] { return ran == n; }));
    // A throwing task is logged; the pool goes on.
    pool.Submit([] { throw std::runtime_error("worker trouble"); });
    pool.Submit([&ran] { ran++; });
    ASSERT_TRUE(waitFor([&] { return ran == n + 1; }));
    // Shutdown returns the number of threads that did not end in time; zero here.
    EXPECT_EQ(pool.Shutdown(5s), 0u);  // every thread ends once told to
  }
  // A task stuck in a read does not hold up the end.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto start = std::chrono::steady_clock::now();
  {
    WorkerPool pool;
    auto started = std::make_shared<std::atomic<bool>>(false);
    pool.Submit([fd = p[0], started] {
      *started = true;
      char c;
      (void)!read(fd, &c, 1);
    });
    ASSERT_TRUE(waitFor([&] { return started->load(); }));
    // The blocked read keeps one thread past the 100 ms limit; Shutdown counts it and returns
    // without waiting for it.
    EXPECT_EQ(pool.Shutdown(100ms), 1u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  close(p[1]);  // lets the abandoned thread end
  close(p[0]);
}

// Quitting with a command stuck in I/O ends Run with the terminal restored.
TEST_F(PtyFixture, QuitDoesNotWaitForAStuckCommand) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  RecordingModel m;
  auto started = std::make_shared<std::atomic<bool>>(false);
  m.onKey = [fd = p[0], started](const KeyMsg& k) {
    if (k.name == "q") return Cmd<Msg>::Quit();
    if (k.name == "b") return Cmd<Msg>::Func([fd, started] {
      *started = true;
      char c;
      (void)!read(fd, &c, 1);
      return Msg(TextMsg{"unblocked"});
    });
    return Cmd<Msg>();
  };
  start(m);
  type("b");
  ASSERT_TRUE(waitFor([&] { return started->load(); }));
  type("q");
  ASSERT_TRUE(finished());
  // The command stuck in read is counted as abandoned, and Run still returned.
  EXPECT_EQ(program_->Abandoned(), 1u);
  struct termios after {};
  tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  close(p[1]);
  close(p[0]);
}

TEST(WorkerPool, GrowsWhenEveryThreadIsBlocked) {
  WorkerPool pool;
  // Twenty poppers share a queue of capacity 4, and the pusher is submitted last.
  auto q = std::make_shared<core::BoundedQueue<int>>(4);
  std::atomic<int> got{0};
  for (int i = 0; i < 20; ++i)
    pool.Submit([q, &got] {
      if (q->Pop()) got++;
    });
  pool.Submit([q] {
    for (int i = 0; i < 20; ++i) q->Push(i);
  });
  // All twenty got a value, so the pusher ran even though every earlier task was blocked.
  ASSERT_TRUE(waitFor([&] { return got == 20; }));
}

}  // namespace
}  // namespace tui
