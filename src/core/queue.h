/*
 * One mutex guards the deque and the closed flag. Each push signals notEmpty_ and each removal
 * signals notFull_, so one waiter on the other side wakes. Close wakes every waiter on both; after
 * that pushes fail while pops keep draining.
 */
#pragma once
// A bounded first-in first-out queue: Push blocks while full, Pop blocks while
// empty. Close wakes everyone; Pop then drains what is left and returns nullopt.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace core {

template <class T>
class BoundedQueue {
 public:
  // A capacity of 0 becomes 1, since Push would otherwise wait forever.
  explicit BoundedQueue(size_t capacity = 256) : cap_(capacity ? capacity : 1) {}

  // False when the queue was closed.
  bool Push(T v) {
    std::unique_lock lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Never waits: it returns false both when the queue is full and when it is closed.
  bool TryPush(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  std::optional<T> Pop() {
    std::unique_lock lk(mu_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return takeLocked();
  }

  template <class Rep, class Period>
  std::optional<T> PopFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lk(mu_);
    // On timeout with nothing queued this returns nullopt, the same as closed and empty; Closed()
    // tells the two apart.
    notEmpty_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
    return takeLocked();
  }

  std::optional<T> TryPop() {
    std::lock_guard lk(mu_);
    return takeLocked();
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

  size_t Capacity() const { return cap_; }

 private:
  // The caller holds mu_; freeing a slot wakes one blocked Push.
  std::optional<T> takeLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace core
