#pragma once
// The real terminal program: one loop owns the Model; input, finished commands,
// timers and signals become messages; all pending messages are handled before
// one frame is drawn.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tui/cmd.h"
#include "tui/events.h"
#include "tui/loop.h"
#include "tui/model.h"
#include "tui/task.h"

namespace tui {

template <class Msg>
class Program {
 public:
  explicit Program(Model<Msg>& m, ProgramOptions opts = {})
      : model_(m), rt_(std::make_unique<Runtime>(std::move(opts))) {}

  // Runs until Quit, a terminating signal, the terminal going away, or a fatal
  // error; the terminal is restored on every way out.
  core::Status Run() {
    if (auto st = rt_->Start(); !st) return st;
    inbox_->waker = rt_->SharedWaker();
    auto st = loop();
    rt_->Stop();
    // The terminal is back; work still running gets a moment to finish.
    abandoned_ = rt_->Pool().Shutdown(WorkerPool::kExitGrace);
    if (abandoned_) core::Log("[JOB] %d background task(s) still running at exit, not waited for", abandoned_);
    return st;
  }

  // How many tasks Run left running when it ended: they may still use what
  // the program's static objects hold, so such a program should end without
  // destroying them (std::_Exit).
  size_t Abandoned() const { return abandoned_; }

  // 0, or the signal that ended Run (SIGTERM, SIGHUP, SIGINT from outside);
  // a terminal that went away counts as SIGHUP.
  int EndSignal() const { return endSignal_; }

  // Thread-safe: a message from outside the loop.
  void Send(Msg m) { inbox_->Push(std::move(m)); }
  // Thread-safe: ends the loop.
  void Quit() {
    {
      std::lock_guard lk(inbox_->mu);
      inbox_->quit = true;
    }
    inbox_->Wake();
  }

 private:
  using Clock = std::chrono::steady_clock;
  size_t abandoned_ = 0;
  struct Inbox {
    std::mutex mu;
    std::deque<Msg> msgs;
    bool quit = false;
    std::shared_ptr<Waker> waker;
    void Push(Msg m) {
      {
        std::lock_guard lk(mu);
        msgs.push_back(std::move(m));
      }
      Wake();
    }
    void Wake() {
      std::shared_ptr<Waker> w;
      {
        std::lock_guard lk(mu);
        w = waker;
      }
      if (w) w->Wake();
    }
  };

  core::Status loop() {
    WindowSizeMsg size = rt_->Size();
    Cmd<Msg> init = model_.Init();
    pending_.push_back(Msg(size));
    run(init);
    std::vector<InputEvent> events;
    for (;;) {
      // Everything that is ready is handled before one frame is drawn.
      bool changed = false;
      // A flood of messages still lets a frame through now and then.
      for (int handled = 0; handled < 1000; ++handled) {
        fireTimers();
        takeInbox();
        if (quit_) return {};
        if (pending_.empty()) break;
        Msg m = std::move(pending_.front());
        pending_.pop_front();
        run(model_.Update(std::move(m)));
        changed = true;
        if (quit_) return {};
      }
      if (changed || redraw_) {
        redraw_ = false;
        if (auto st = rt_->Render(model_.View()); !st) return writeFailed(st);
      } else if (auto st = rt_->FlushRaw(); !st) {
        return writeFailed(st);
      }
      std::optional<Clock::time_point> deadline;
      if (!timers_.empty()) deadline = timers_.begin()->first;
      if (!pending_.empty()) deadline = Clock::now();  // only look for input
      events.clear();
      std::vector<int> watch;
      for (const auto& r : readable_) watch.push_back(r.Fd());
      auto w = rt_->Wait(deadline, events, watch);
      if (!w) return core::Fail(w.error());
      // Each is asked for once: taken out before its message is made.
      for (auto i = w->readable.rbegin(); i != w->readable.rend(); ++i) {
        Cmd<Msg> c = std::move(readable_[*i]);
        readable_.erase(readable_.begin() + static_cast<std::ptrdiff_t>(*i));
        if (auto m = RunGuarded(c)) pending_.push_back(std::move(*m));
      }
      for (auto& ev : events) {
        if (auto* k = std::get_if<KeyMsg>(&ev)) {
          if (k->name == "ctrl+z" && rt_->Options().ctrlZSuspends) {
            rt_->SuspendProcess();
            w->resized = true;
            continue;
          }
          pending_.push_back(Msg(std::move(*k)));
        } else {
          pending_.push_back(Msg(std::get<MouseMsg>(ev)));
        }
      }
      if (w->resized) {
        // Even when the size ends up as it was (shrunk and grown back before a
        // frame), the terminal may have cut or reflowed what it showed.
        rt_->Repaint();
        WindowSizeMsg now = rt_->Size();
        if (now != size) {
          size = now;
          pending_.push_back(Msg(size));
        }
        redraw_ = true;
      }
      if (w->ended) {
        endSignal_ = w->signal;
        return {};
      }
    }
  }

  // A terminal that went away (closed window, dropped connection) ends the
  // program as its hang-up would; other write errors are errors.
  core::Status writeFailed(const core::Status& st) {
    int e = st.error().Errno();
    if (e == EIO || e == ENXIO || e == EPIPE) {
      endSignal_ = SIGHUP;
      return {};
    }
    return st;
  }

  void fireTimers() {
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      Cmd<Msg> c = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      if (auto m = RunGuarded(c)) pending_.push_back(std::move(*m));
    }
  }

  void takeInbox() {
    std::lock_guard lk(inbox_->mu);
    if (inbox_->quit) quit_ = true;
    while (!inbox_->msgs.empty()) {
      pending_.push_back(std::move(inbox_->msgs.front()));
      inbox_->msgs.pop_front();
    }
  }

  void run(const Cmd<Msg>& c) {
    switch (c.Kind()) {
      case CmdKind::None:
        return;
      case CmdKind::Batch:
        for (const auto& sub : c.Children()) run(sub);
        return;
      case CmdKind::Func: {
        auto inbox = inbox_;
        rt_->Pool().Submit([inbox, c] {
          if (auto m = RunGuarded(c)) inbox->Push(std::move(*m));
        });
        return;
      }
      case CmdKind::Spawn: {
        auto inbox = inbox_;
        rt_->Pool().Submit([inbox, c] {
          if (auto m = WorkGuarded(c)) inbox->Push(std::move(*m));
        });
        return;
      }
      case CmdKind::Tick:
        timers_.emplace(Clock::now() + c.Delay(), c);
        return;
      case CmdKind::Readable:
        readable_.push_back(c);
        return;
      case CmdKind::Repaint:
        rt_->Repaint();
        redraw_ = true;
        return;
      case CmdKind::Quit:
        quit_ = true;
        return;
      case CmdKind::MouseOn:
        rt_->SetMouse(true);
        return;
      case CmdKind::MouseOff:
        rt_->SetMouse(false);
        return;
      case CmdKind::Exec: {
        ExecResult r = rt_->Exec(c.Job());
        if (auto m = c.Done(std::move(r))) pending_.push_back(std::move(*m));
        redraw_ = true;
        return;
      }
    }
  }

  Model<Msg>& model_;
  std::unique_ptr<Runtime> rt_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::deque<Msg> pending_;
  std::multimap<Clock::time_point, Cmd<Msg>> timers_;
  std::vector<Cmd<Msg>> readable_;
  bool quit_ = false;
  int endSignal_ = 0;
  bool redraw_ = true;
};

}  // namespace tui
