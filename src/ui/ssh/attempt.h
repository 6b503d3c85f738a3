#pragma once
// A connection made on a worker thread: its messages reach the loop through a
// small queue read by one waiting command at a time, and a passphrase the
// user types goes back to the waiting worker.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/queue.h"
#include "remote/auth.h"
#include "ui/msg.h"

namespace ui {

struct sshAttempt : std::enable_shared_from_this<sshAttempt> {
  // onCancel: the end message delivered when the attempt is cancelled.
  static sshAttemptPtr Make(Msg onCancel) {
    auto a = std::make_shared<sshAttempt>();
    a->onCancel = std::move(onCancel);
    return a;
  }

  // Options whose passphrase prompt asks the user through the loop.
  remote::ConnectOptions Options() {
    std::weak_ptr<sshAttempt> w = weak_from_this();
    return remote::ConnectOptions{[w](const remote::PassphraseRequest& r) -> std::optional<std::string> {
      auto a = w.lock();
      return a ? a->Ask(r) : std::nullopt;
    }};
  }

  // Worker side: waits for the user's answer; nothing when cancelled.
  std::optional<std::string> Ask(const remote::PassphraseRequest& r) {
    {
      std::lock_guard lk(mu);
      if (cancelled) return std::nullopt;
      answer.reset();
    }
    if (!q.Push(sshPassphraseMsg{r, shared_from_this()})) return std::nullopt;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return answer.has_value() || cancelled; });
    if (cancelled) return std::nullopt;
    std::optional<std::string> out = std::move(*answer);
    answer.reset();
    return out;
  }
  // The end message; false when nobody will read it any more.
  bool Deliver(Msg m) { return !Cancelled() && q.Push(std::move(m)); }

  // Loop side.
  void Answer(std::optional<std::string> a) {
    std::lock_guard lk(mu);
    answer = std::move(a);
    cv.notify_all();
  }
  void Cancel() {
    {
      std::lock_guard lk(mu);
      cancelled = true;
      cv.notify_all();
    }
    q.Close();
  }
  bool Cancelled() {
    std::lock_guard lk(mu);
    return cancelled;
  }
  // The next message of this attempt; onCancel once it was cancelled.
  tui::Cmd<Msg> WaitCmd();

  Msg onCancel;
  core::BoundedQueue<Msg> q{4};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::optional<std::string>> answer;
  bool cancelled = false;
};

}  // namespace ui
