#pragma once
// Directories waiting to be read by a small pool of walkers. The shared queue
// is bounded: a walker whose children do not fit keeps them on a stack of its
// own (a vector, never the call stack), so no walker ever waits on a full
// queue and none can deadlock. The walk ends when every directory added has
// been finished, or at Stop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/sigstack.h"

namespace core {

template <class T>
class WalkQueue {
 public:
  explicit WalkQueue(size_t capacity = 1024) : cap_(capacity ? capacity : 1) {}

  // Adds work found by the walker that owns `local`.
  void Add(T item, std::vector<T>& local) {
    std::unique_lock lk(mu_);
    pending_++;
    if (shared_.size() < cap_) {
      shared_.push_back(std::move(item));
      lk.unlock();
      cv_.notify_one();
      return;
    }
    lk.unlock();
    local.push_back(std::move(item));
  }

  // The next item for this walker, its own first (depth first keeps the
  // pending list short); nullopt once the walk is over. Each item taken is
  // handed back with Done.
  std::optional<T> Next(std::vector<T>& local) {
    if (!local.empty()) {
      T v = std::move(local.back());
      local.pop_back();
      return v;
    }
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_ || pending_ == 0 || !shared_.empty(); });
    if (stopped_ || shared_.empty()) return std::nullopt;
    T v = std::move(shared_.back());
    shared_.pop_back();
    return v;
  }

  void Done() {
    std::lock_guard lk(mu_);
    if (--pending_ == 0) cv_.notify_all();
  }

  void Stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  const size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> shared_;
  size_t pending_ = 0;
  bool stopped_ = false;
};

// Runs work on n threads, the caller's among them, and returns when all
// have. An exception is caught at the thread's edge and the first one
// becomes the error; onFailure (when given) is called at once so the others
// stop too.
inline Status RunWorkers(int n, const std::function<void()>& work, const std::function<void()>& onFailure = {}) {
  std::mutex mu;
  std::optional<Error> failed;
  auto guarded = [&] {
    try {
      work();
    } catch (const std::exception& e) {
      {
        std::lock_guard lk(mu);
        if (!failed) failed = Error(e.what());
      }
      if (onFailure) onFailure();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int i = 1; i < n; i++)
      threads.emplace_back([&] {
        EnsureSignalStack();
        guarded();
      });
    guarded();
  }
  if (failed) return Fail(*failed);
  return {};
}

}  // namespace core
