#pragma once
// The queue a job worker reports through. A worker may report progress far
// more often than a screen can show it (one message per finished file), so
// the loop's side takes progress at most once per frame, always the newest,
// and the worker never waits on a slow screen for long.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/msg.h"

namespace ui {

class JobQueue {
 public:
  explicit JobQueue(size_t capacity) : cap_(capacity ? capacity : 1) {}

  // Blocks while the queue is full; false when it was closed.
  bool Push(Msg m);
  // Blocks until there is a message; nullopt once closed and empty.
  std::optional<Msg> Pop();
  std::optional<Msg> TryPop();
  // Like Pop, but progress waits up to `pace` for newer progress of the same
  // job and comes back as the newest one; any other message ends the wait
  // early and stays first in line, so ends are never held back or reordered.
  std::optional<Msg> PopPaced(std::chrono::milliseconds pace);

  void Close();
  bool Closed() const;
  size_t Size() const;
  size_t Capacity() const { return cap_; }

 private:
  std::optional<Msg> takeLocked();

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  // Wakes a paced wait only for what ends it early (not for every progress).
  std::condition_variable urgent_;
  std::deque<Msg> q_;
  size_t others_ = 0;  // queued messages that are not progress
  bool closed_ = false;
};

// How long progress waits for newer progress: about one frame.
constexpr std::chrono::milliseconds kProgressPace{16};

// Takes the next message of a job's queue for the loop, progress paced to
// one per frame; jobQueueClosedMsg once the queue is closed.
Cmd waitJobQueueCmd(std::shared_ptr<JobQueue> q);

}  // namespace ui
