#pragma once
// The time the interface's own waits count from: the steady clock, or the
// headless runner's virtual clock while one runs, so that tests never sleep.
#include <chrono>
#include <functional>

namespace tui {

using Clock = std::chrono::steady_clock;
using ClockSource = std::function<Clock::time_point()>;

// Safe from any thread.
Clock::time_point Now();
// Replaces the source (empty: the steady clock); returns the previous one.
ClockSource SetClock(ClockSource source);

}  // namespace tui
