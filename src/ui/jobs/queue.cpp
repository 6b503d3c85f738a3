/*
 * A bounded, blocking queue between a job worker and the loop. Push waits for room, while Pop and
 * TryPop take the front message. Once PopPaced holds a progress message, it waits up to one pace
 * for newer progress of the same job and returns only the last one. others_ counts the queued
 * messages that are not progress. Push signals urgent_ only for such a message or for a full
 * queue, and either one cuts a paced wait short. Close wakes every waiter.
 */
#include "ui/jobs/queue.h"

#include <utility>

namespace ui {

namespace {

// Which job's progress a message is: the job's kind and id; nullopt for
// everything else.
std::optional<std::pair<JobKind, int>> progressOf(const Msg& m) {
  if (const auto* p = std::get_if<jobProgressMsg>(&m)) return std::pair{p->kind, p->jobID};
  return std::nullopt;
}

}  // namespace

bool JobQueue::Push(Msg m) {
  const bool other = !progressOf(m);
  std::unique_lock lk(mu_);
  notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
  if (closed_) return false;
  q_.push_back(std::move(m));
  if (other) ++others_;
  notEmpty_.notify_one();
  // A full queue also ends a paced wait, so a worker blocked in Push gets room instead of waiting
  // out the pace.
  if (other || q_.size() >= cap_) urgent_.notify_one();
  return true;
}

// The caller holds mu_. This keeps others_ in step with what leaves and frees one slot.
std::optional<Msg> JobQueue::takeLocked() {
  if (q_.empty()) return std::nullopt;
  Msg v = std::move(q_.front());
  q_.pop_front();
  if (!progressOf(v)) --others_;
  notFull_.notify_one();
  return v;
}

std::optional<Msg> JobQueue::Pop() {
  std::unique_lock lk(mu_);
  notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
  return takeLocked();
}

std::optional<Msg> JobQueue::TryPop() {
  std::lock_guard lk(mu_);
  return takeLocked();
}

std::optional<Msg> JobQueue::PopPaced(std::chrono::milliseconds pace) {
  std::unique_lock lk(mu_);
  notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
  std::optional<Msg> held = takeLocked();
  if (!held) return held;
  const auto key = progressOf(*held);
  if (!key) return held;
  const auto until = std::chrono::steady_clock::now() + pace;
  for (;;) {
    urgent_.wait_until(lk, until, [&] { return closed_ || others_ > 0 || q_.size() >= cap_; });
    // Only the newest progress of this job is worth a frame.
    bool took = false;
    // For example, with P1, P2 and P3 of job 3 queued and then a done message: P1 is held, P2 and
    // P3 replace it in turn, and the loop stops at the done message, which stays first.
    while (!q_.empty() && progressOf(q_.front()) == key) {
      held = std::move(q_.front());
      q_.pop_front();
      took = true;
    }
    if (took) notFull_.notify_all();
    if (closed_ || !q_.empty() || std::chrono::steady_clock::now() >= until) return held;
  }
}

void JobQueue::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  notEmpty_.notify_all();
  notFull_.notify_all();
  urgent_.notify_all();
}

bool JobQueue::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

size_t JobQueue::Size() const {
  std::lock_guard lk(mu_);
  return q_.size();
}

Cmd waitJobQueueCmd(std::shared_ptr<JobQueue> q) {
  return Cmd::Func([q = std::move(q)]() -> Msg {
    if (auto m = q->PopPaced(kProgressPace)) return std::move(*m);
    return jobQueueClosedMsg{};
  });
}

}  // namespace ui
