#pragma once
// Commands: what the loop should do after an Update. A Cmd is a cheap,
// copyable value; the runtime (Program) and the test runner (Headless) both
// interpret it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tui {

// An outside program to run on the terminal. argv[0] is looked up on PATH
// when it has no slash; `dir` empty keeps the current directory; `env`
// entries ("NAME=value") are added to (or replace in) the inherited environment.
struct ExecSpec {
  std::vector<std::string> argv;
  std::string dir;
  std::vector<std::string> env;
};

// How the program ended. `failed` is set with `err` when it could not be
// started, was killed by a signal or exited with a status other than 0
// ("exit status 3").
struct ExecResult {
  int exitCode = 0;
  core::Error err;
  bool failed = false;
};

enum class CmdKind { None, Func, Spawn, Batch, Tick, Readable, Quit, MouseOn, MouseOff, Exec, Repaint };

template <class Msg>
class Cmd {
 public:
  Cmd() = default;  // none

  // Runs f on a worker thread; its result is delivered as one message.
  static Cmd Func(std::function<Msg()> f) {
    if (!f) return Cmd();
    auto d = std::make_shared<Data>(CmdKind::Func);
    d->fn = std::move(f);
    return Cmd(std::move(d));
  }

  // Func whose work may turn out to have nothing to say (it was superseded,
  // say): only a message it returns is delivered.
  static Cmd FuncMaybe(std::function<std::optional<Msg>()> f) {
    if (!f) return Cmd();
    auto d = std::make_shared<Data>(CmdKind::Func);
    d->maybe = std::move(f);
    return Cmd(std::move(d));
  }

  // Runs f on a worker thread and delivers nothing (a job that reports
  // through its own queue).
  static Cmd Spawn(std::function<void()> f) {
    if (!f) return Cmd();
    auto d = std::make_shared<Data>(CmdKind::Spawn);
    d->work = std::move(f);
    return Cmd(std::move(d));
  }

  // All commands at once; none entries are dropped, nested batches flattened.
  static Cmd Batch(std::vector<Cmd> cmds) {
    std::vector<Cmd> kept;
    for (auto& c : cmds) {
      if (c.IsNone()) continue;
      if (c.Kind() == CmdKind::Batch) {
        for (const auto& sub : c.Children()) kept.push_back(sub);
      } else {
        kept.push_back(std::move(c));
      }
    }
    if (kept.empty()) return Cmd();
    if (kept.size() == 1) return std::move(kept.front());
    auto d = std::make_shared<Data>(CmdKind::Batch);
    d->children = std::move(kept);
    return Cmd(std::move(d));
  }

  // f's message after the delay `d` (f runs when the delay is over).
  static Cmd Tick(std::chrono::milliseconds d, std::function<Msg()> f) {
    if (!f) return Cmd();
    auto data = std::make_shared<Data>(CmdKind::Tick);
    data->delay = d < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : d;
    data->fn = std::move(f);
    return Cmd(std::move(data));
  }

  // f's message once fd has something to read (or is closed), looked for in
  // the loop's own wait: a quiet descriptor costs no wake-up. f runs on the
  // loop's thread and must not block; it is asked for once.
  static Cmd Readable(int fd, std::function<Msg()> f) {
    if (!f || fd < 0) return Cmd();
    auto data = std::make_shared<Data>(CmdKind::Readable);
    data->fd = fd;
    data->fn = std::move(f);
    return Cmd(std::move(data));
  }

  static Cmd Quit() { return Cmd(std::make_shared<Data>(CmdKind::Quit)); }
  // Mouse reporting in cell-motion mode (presses, releases, wheel, drags).
  static Cmd MouseOn() { return Cmd(std::make_shared<Data>(CmdKind::MouseOn)); }
  static Cmd MouseOff() { return Cmd(std::make_shared<Data>(CmdKind::MouseOff)); }

  // The next frame redraws the whole screen (after something else wrote on
  // it, or when the user asks with Ctrl+L).
  static Cmd Repaint() { return Cmd(std::make_shared<Data>(CmdKind::Repaint)); }

  // Suspends the interface, runs the program on the terminal, waits for it,
  // restores the interface and delivers done(result); without `done`
  // nothing is delivered.
  static Cmd Exec(ExecSpec job, std::function<Msg(ExecResult)> done = {}) {
    auto d = std::make_shared<Data>(CmdKind::Exec);
    d->job = std::move(job);
    d->done = std::move(done);
    return Cmd(std::move(d));
  }

  bool IsNone() const { return !data_; }
  CmdKind Kind() const { return data_ ? data_->kind : CmdKind::None; }

  // Batch: the commands it runs.
  const std::vector<Cmd>& Children() const {
    static const std::vector<Cmd> empty;
    return data_ && data_->kind == CmdKind::Batch ? data_->children : empty;
  }
  // Tick: the delay.
  std::chrono::milliseconds Delay() const {
    return data_ ? data_->delay : std::chrono::milliseconds(0);
  }
  // Readable: the descriptor.
  int Fd() const { return data_ ? data_->fd : -1; }
  // Func / Tick: produces the message (runs the function); not for FuncMaybe.
  Msg Run() const { return data_->fn(); }
  // Func / Tick: the message, if any (FuncMaybe may have none).
  std::optional<Msg> RunMaybe() const {
    if (data_->maybe) return data_->maybe();
    return data_->fn();
  }
  // Spawn: runs the work.
  void RunWork() const { data_->work(); }
  // Exec: the program and the message built from its result.
  const ExecSpec& Job() const {
    static const ExecSpec empty;
    return data_ && data_->kind == CmdKind::Exec ? data_->job : empty;
  }
  // The message for the result, or none when no callback was given.
  std::optional<Msg> Done(ExecResult r) const {
    if (data_->done) return data_->done(std::move(r));
    return std::nullopt;
  }

  // Every non-batch command, batches opened (for tests).
  std::vector<Cmd> Flatten() const {
    std::vector<Cmd> out;
    if (Kind() == CmdKind::Batch) {
      for (const auto& c : Children()) {
        auto sub = c.Flatten();
        out.insert(out.end(), sub.begin(), sub.end());
      }
    } else if (!IsNone()) {
      out.push_back(*this);
    }
    return out;
  }
  // Whether this command (or one inside a batch) is of kind k.
  bool Has(CmdKind k) const {
    for (const auto& c : Flatten())
      if (c.Kind() == k) return true;
    return false;
  }

 private:
  struct Data {
    explicit Data(CmdKind k) : kind(k) {}
    CmdKind kind;
    std::function<Msg()> fn;
    std::function<std::optional<Msg>()> maybe;
    std::function<void()> work;
    std::vector<Cmd> children;
    std::chrono::milliseconds delay{0};
    int fd = -1;
    ExecSpec job;
    std::function<Msg(ExecResult)> done;
  };
  explicit Cmd(std::shared_ptr<const Data> d) : data_(std::move(d)) {}

  std::shared_ptr<const Data> data_;
};

}  // namespace tui
