#pragma once
// Drives a Model without a terminal: a virtual size, a virtual clock (which
// tui::Now gives while the runner lives), commands run to completion and their
// messages fed back before Send returns. Update and View run only on the
// caller's thread.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text.h"
#include "tui/clock.h"
#include "tui/cmd.h"
#include "tui/events.h"
#include "tui/model.h"
#include "tui/output.h"
#include "tui/task.h"

namespace tui {

// Thrown by the headless runner when it stops before the model settled: more
// messages than a settling model produces, or background work still running
// after the wait. A test that sees it fails rather than passing on a
// half-finished state.
class HeadlessGaveUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Msg>
class Headless {
 public:
  // awaitBackground: see SetAwaitBackground (it matters for Init's commands too).
  Headless(Model<Msg>& m, int width, int height, bool awaitBackground = true)
      : model_(m), width_(width), height_(height), awaitBackground_(awaitBackground) {
    oldSink_ = SetTerminalSink([w = written_](std::string bytes) {
      std::lock_guard lk(w->mu);
      w->bytes += bytes;
    });
    oldClock_ = SetClock([start = Clock::now(), v = virtualNow_] {
      return start + std::chrono::milliseconds(v->load());
    });
    try {
      Cmd<Msg> init = model_.Init();
      pending_.push_back(Msg(WindowSizeMsg{width, height}));
      startCmds_.push_back(std::move(init));
      pump();
    } catch (...) {
      SetTerminalSink(std::move(oldSink_));
      SetClock(std::move(oldClock_));
      throw;
    }
  }
  ~Headless() {
    SetTerminalSink(std::move(oldSink_));
    SetClock(std::move(oldClock_));
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Update with msg, then run the resulting commands and feed their messages
  // back until nothing is left to do. Ticks wait for Advance; Exec runs
  // nothing unless a fake is set. Nothing happens after Quit. Throws
  // HeadlessGaveUp when the model does not settle.
  void Send(Msg msg) {
    if (quitted_) return;
    pending_.push_back(std::move(msg));
    pump();
  }
  // A KeyMsg by binding name ("enter", "j", "ctrl+c", "alt+left").
  void Key(std::string_view name) { Send(Msg(KeyFromName(name))); }
  // One KeyMsg per character.
  void Type(std::string_view text) {
    while (!text.empty()) {
      char32_t cp = 0;
      size_t n = core::DecodeRune(text, &cp);
      Key(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  void Paste(std::string_view text) {
    KeyMsg k;
    k.text = std::string(text);
    k.paste = true;
    Send(Msg(std::move(k)));
  }
  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
    Send(Msg(WindowSizeMsg{width, height}));
  }
  void Mouse(int x, int y, MouseAction a, MouseButton b) {
    MouseMsg m;
    m.x = x;
    m.y = y;
    m.action = a;
    m.button = b;
    Send(Msg(m));
  }

  // Moves the virtual clock on by `d`: every tick due by then fires in the
  // order of its time (ticks armed meanwhile included), each message handled
  // before the next tick. Descriptors waited for are looked at as time
  // passes: before the first tick and after each.
  void Advance(std::chrono::milliseconds d) {
    const auto until = now_ + d;
    while (!quitted_) {
      takeReadable();
      if (quitted_ || timers_.empty() || timers_.begin()->first > until) break;
      auto it = timers_.begin();
      setNow(it->first);
      Cmd<Msg> c = std::move(it->second);
      timers_.erase(it);
      if (auto m = RunGuarded(c)) pending_.push_back(std::move(*m));
      pump();
    }
    setNow(until);
  }
  // Virtual time since the runner started.
  std::chrono::milliseconds Now() const { return now_; }
  // Ticks armed and not fired yet.
  size_t PendingTicks() const { return timers_.size(); }
  // Descriptors waited for and not readable yet.
  size_t PendingReadable() const { return readable_.size(); }
  // How many Repaint commands the model gave.
  int Repaints() const { return repaints_; }

  // The screen as the model draws it now (View()).
  Block Screen() { return model_.View(); }
  std::string ScreenText() { return model_.View().PlainText(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Quitted() const { return quitted_; }
  bool MouseEnabled() const { return mouse_; }

  void SetExecFake(std::function<ExecResult(const ExecSpec&)> f) { execFake_ = std::move(f); }
  // Everything sent through WriteToTerminal while this runner lives.
  std::string Written() const {
    std::lock_guard lk(written_->mu);
    return written_->bytes;
  }
  // Every outside program asked for so far, in order.
  const std::vector<ExecSpec>& Execs() const { return execs_; }
  // How long a background function may take before the runner stops waiting
  // for it and runs the next command beside it (a command blocking on a queue
  // that a later command feeds must not hold everything up).
  void SetGrace(std::chrono::milliseconds g) { grace_ = g; }
  // When a Send gives up (HeadlessGaveUp): after this many messages, or when
  // background work is still running this long after the last message.
  void SetMessageLimit(int n) { messageLimit_ = n; }
  // Off: Send returns once the messages at hand are handled, leaving work
  // that is still running in the background (a listing held by a test); its
  // messages are taken by a later Send or by WaitIdle.
  void SetAwaitBackground(bool on) { awaitBackground_ = on; }
  // Waits for every background function and handles what they send.
  void WaitIdle() {
    const bool was = awaitBackground_;
    awaitBackground_ = true;
    try {
      pump();
    } catch (...) {
      awaitBackground_ = was;
      throw;
    }
    awaitBackground_ = was;
  }
  void SetWaitLimit(std::chrono::milliseconds d) { waitLimit_ = d; }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Msg> arrived;
    int outstanding = 0;
  };
  struct Task {
    bool done = false;
  };

  void setNow(std::chrono::milliseconds t) {
    now_ = t;
    virtualNow_->store(t.count());
  }

  void pump() {
    // A model that keeps feeding itself messages would never settle.
    int budget = messageLimit_;
    auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    for (;;) {
      while (!startCmds_.empty()) {
        Cmd<Msg> c = std::move(startCmds_.front());
        startCmds_.pop_front();
        run(c);
      }
      takeArrived();
      if (!pending_.empty()) {
        if (quitted_) {
          pending_.clear();
          continue;
        }
        if (--budget < 0) {
          pending_.clear();
          throw HeadlessGaveUp("headless: gave up after " + std::to_string(messageLimit_) +
                               " messages; the model never settles");
        }
        Msg m = std::move(pending_.front());
        pending_.pop_front();
        startCmds_.push_back(model_.Update(std::move(m)));
        continue;
      }
      std::unique_lock lk(shared_->mu);
      if (shared_->outstanding == 0 && shared_->arrived.empty()) return;
      if (quitted_) return;
      if (!awaitBackground_ && shared_->arrived.empty()) return;
      // A function may end without a message (FuncMaybe): the wait ends with it.
      if (!shared_->cv.wait_until(lk, deadline,
                                  [&] { return !shared_->arrived.empty() || shared_->outstanding == 0; })) {
        throw HeadlessGaveUp("headless: gave up waiting for " + std::to_string(shared_->outstanding) +
                             " background task(s) still running after " +
                             std::to_string(waitLimit_.count()) + " ms");
      }
    }
  }

  void takeReadable() {
    bool any = false;
    for (size_t i = 0; i < readable_.size();) {
      struct pollfd p = {readable_[i].Fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || p.revents == 0) {
        ++i;
        continue;
      }
      Cmd<Msg> c = std::move(readable_[i]);
      readable_.erase(readable_.begin() + static_cast<std::ptrdiff_t>(i));
      if (auto m = RunGuarded(c)) pending_.push_back(std::move(*m));
      any = true;
    }
    if (any) pump();
  }

  void takeArrived() {
    std::lock_guard lk(shared_->mu);
    while (!shared_->arrived.empty()) {
      pending_.push_back(std::move(shared_->arrived.front()));
      shared_->arrived.pop_front();
    }
  }

  void run(const Cmd<Msg>& c) {
    switch (c.Kind()) {
      case CmdKind::None:
        return;
      case CmdKind::Batch:
        for (const auto& sub : c.Children()) run(sub);
        return;
      case CmdKind::Func:
      case CmdKind::Spawn: {
        auto sh = shared_;
        auto task = std::make_shared<Task>();
        {
          std::lock_guard lk(sh->mu);
          sh->outstanding++;
        }
        // Detached so that a function blocked for ever cannot hang the test's end.
        std::thread([sh, task, c] {
          std::optional<Msg> m = c.Kind() == CmdKind::Func ? RunGuarded(c) : WorkGuarded(c);
          std::lock_guard lk(sh->mu);
          if (m) sh->arrived.push_back(std::move(*m));
          sh->outstanding--;
          task->done = true;
          sh->cv.notify_all();
        }).detach();
        std::unique_lock lk(sh->mu);
        sh->cv.wait_for(lk, grace_, [&] { return task->done; });
        return;
      }
      case CmdKind::Tick:
        timers_.emplace(now_ + c.Delay(), c);
        return;
      case CmdKind::Readable:
        readable_.push_back(c);
        return;
      case CmdKind::Repaint:
        repaints_++;
        return;
      case CmdKind::Quit:
        quitted_ = true;
        return;
      case CmdKind::MouseOn:
        mouse_ = true;
        return;
      case CmdKind::MouseOff:
        mouse_ = false;
        return;
      case CmdKind::Exec:
        execs_.push_back(c.Job());
        if (execFake_) {
          if (auto m = c.Done(execFake_(c.Job()))) pending_.push_back(std::move(*m));
        }
        return;
    }
  }

  Model<Msg>& model_;
  int width_, height_;
  bool awaitBackground_ = true;
  bool quitted_ = false;
  bool mouse_ = true;
  int repaints_ = 0;
  std::chrono::milliseconds now_{0};
  // now_ as background work reads it through tui::Now.
  std::shared_ptr<std::atomic<int64_t>> virtualNow_ = std::make_shared<std::atomic<int64_t>>(0);
  ClockSource oldClock_;
  std::multimap<std::chrono::milliseconds, Cmd<Msg>> timers_;
  std::vector<Cmd<Msg>> readable_;
  std::chrono::milliseconds grace_{200};
  int messageLimit_ = 100000;
  std::chrono::milliseconds waitLimit_{10000};
  std::deque<Msg> pending_;
  std::deque<Cmd<Msg>> startCmds_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  struct Written_ {
    mutable std::mutex mu;
    std::string bytes;
  };
  std::shared_ptr<Written_> written_ = std::make_shared<Written_>();
  TerminalSink oldSink_;
  std::function<ExecResult(const ExecSpec&)> execFake_;
  std::vector<ExecSpec> execs_;
};

}  // namespace tui
