#pragma once
// Runs a model's commands by hand, so that a test can act between the
// messages of a running job (press "c" in the middle of a copy).
#include <deque>
#include <thread>
#include <vector>

#include "ui/model.h"

namespace uitest {

class JobDriver {
 public:
  explicit JobDriver(ui::Model& m) : m_(m) {}
  ~JobDriver() {
    m_.jobs.CancelAll();
    HoldWorkers(false);
    while (Step()) {
    }
    for (auto& t : threads_) t.join();
  }
  JobDriver(const JobDriver&) = delete;
  JobDriver& operator=(const JobDriver&) = delete;

  // Workers start on threads; waits and other background functions are kept
  // for Step; ticks are kept aside.
  void Run(const ui::Cmd& c) {
    for (const auto& x : c.Flatten()) {
      if (x.Kind() == tui::CmdKind::Spawn && hold_)
        held_.push_back(x);
      else if (x.Kind() == tui::CmdKind::Spawn)
        threads_.emplace_back([x] { x.RunWork(); });
      else if (x.Kind() == tui::CmdKind::Func)
        waits_.push_back(x);
      else if (x.Kind() == tui::CmdKind::Tick)
        ticks_.push_back(x);
    }
  }
  // While held, workers are kept instead of started; releasing starts them.
  void HoldWorkers(bool hold) {
    hold_ = hold;
    if (hold) return;
    for (const auto& x : held_) threads_.emplace_back([x] { x.RunWork(); });
    held_.clear();
  }
  void Send(ui::Msg msg) { Run(m_.Update(std::move(msg))); }
  void Key(std::string_view name) { Send(ui::Msg(tui::KeyFromName(name))); }
  // One background function run to its message, which the model takes.
  bool Step() {
    if (waits_.empty()) return false;
    ui::Cmd w = waits_.front();
    waits_.pop_front();
    if (auto msg = w.RunMaybe()) Send(std::move(*msg));
    return true;
  }
  // Steps until pred holds or nothing is left to run.
  template <class P>
  bool StepUntil(P pred) {
    while (!pred())
      if (!Step()) return false;
    return true;
  }
  void Finish() {
    while (Step()) {
    }
  }
  const std::vector<ui::Cmd>& Ticks() const { return ticks_; }

 private:
  ui::Model& m_;
  std::vector<std::thread> threads_;
  std::deque<ui::Cmd> waits_;
  std::vector<ui::Cmd> ticks_;
  std::vector<ui::Cmd> held_;
  bool hold_ = false;
};

}  // namespace uitest
