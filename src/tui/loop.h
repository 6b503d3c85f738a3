#pragma once
// The machinery under Program that does not depend on the message type: the
// worker pool, the wake-up eventfd, signals, the terminal and its renderer.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tui/cmd.h"
#include "tui/events.h"
#include "tui/input.h"
#include "tui/output.h"
#include "tui/renderer.h"
#include "tui/tty.h"

namespace tui {

class Buffer;

struct ProgramOptions {
  bool altScreen = true;
  bool mouse = true;           // cell-motion reporting from the start
  bool ctrlZSuspends = true;   // Ctrl+Z stops the process (back to the shell)
  int inFd = -1, outFd = -1;   // -1: the controlling terminal (/dev/tty)
  std::chrono::milliseconds escTimeout{50};  // how long a lone Esc waits for more
  std::optional<ColorProfile> colors;        // default: from the environment
  std::optional<std::string> term;           // the terminal's type; default: $TERM
};

// Runs functions on background threads. A function may block for a long time
// (waiting on a queue), so a task does not wait for a busy thread while the
// pool is below its bound: a new one starts. At the bound, tasks wait their
// turn. Idle threads end after a while. A function that throws is logged.
class WorkerPool {
 public:
  static constexpr size_t kMaxThreads = 64;
  WorkerPool();
  ~WorkerPool();  // Shutdown(kExitGrace) unless shut down already
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void Submit(std::function<void()> f);
  size_t Threads() const;
  // Drops queued tasks, takes no new ones and waits up to `grace` for the
  // running ones to finish. Returns how many were still running; those are
  // left to end on their own (one blocked in I/O must not hang the exit).
  size_t Shutdown(std::chrono::milliseconds grace);
  static constexpr std::chrono::milliseconds kExitGrace{500};

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// An eventfd that other threads use to wake the loop's poll().
class Waker {
 public:
  Waker();
  int Fd() const { return fd_.Get(); }
  void Wake();    // thread-safe
  void Drain();   // loop thread
 private:
  core::UniqueFd fd_;
};

// What woke the loop.
struct WaitResult {
  bool resized = false;   // the size may have changed (SIGWINCH, resume)
  bool woken = false;     // the Waker fired
  bool ended = false;     // input closed, hang-up or a terminating signal
  int signal = 0;         // with `ended`: the signal; SIGHUP when the terminal went away
  std::vector<size_t> readable;  // indexes into Wait's `watch` that have something to read
};

// The terminal side of the loop: owns the Tty, the parser and the renderer.
class Runtime {
 public:
  explicit Runtime(ProgramOptions opts);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  core::Status Start();
  void Stop();  // restores the terminal

  WindowSizeMsg Size() const;
  // Blocks until input, a signal, the Waker, one of `watch` becoming
  // readable, or `deadline`; parsed input is appended to `events`.
  core::Result<WaitResult> Wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                                std::vector<InputEvent>& events, const std::vector<int>& watch = {});
  core::Status Render(const Buffer& frame);
  // The next Render redraws the whole screen.
  void Repaint();
  void SetMouse(bool on);
  // Hands the terminal to a program and takes it back when it ends.
  ExecResult Exec(const ExecSpec& job);
  // Ctrl+Z: back to the shell until the process is continued.
  void SuspendProcess();
  // Writes queued bytes now (when no frame is due).
  core::Status FlushRaw();

  Waker& GetWaker() { return *waker_; }
  std::shared_ptr<Waker> SharedWaker() { return waker_; }
  WorkerPool& Pool() { return pool_; }
  const ProgramOptions& Options() const { return opts_; }

 private:
  void drainSignals(WaitResult& r);
  void handleStop();

  ProgramOptions opts_;
  std::unique_ptr<Tty> tty_;
  InputParser parser_;
  std::unique_ptr<Renderer> renderer_;
  std::shared_ptr<Waker> waker_;
  WorkerPool pool_;
  std::optional<std::chrono::steady_clock::time_point> escDeadline_;
  struct Raw {
    std::mutex mu;
    std::string bytes;
  };
  std::shared_ptr<Raw> raw_ = std::make_shared<Raw>();
  TerminalSink oldSink_;
  bool started_ = false;
};

// Runs an outside program on the terminal as it is (no mode changes): used by
// Runtime::Exec. Looks argv[0] up on PATH; the error texts follow the usual
// forms: exec: "x": executable file not found in $PATH, exit status 3,
// signal: killed.
// inFd/outFd (when not -1) become the program's standard input, and output
// and error.
ExecResult RunForeground(const ExecSpec& job, int inFd = -1, int outFd = -1);

}  // namespace tui
