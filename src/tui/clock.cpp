/*
 * Holds one replaceable time source behind a mutex. Now copies the shared pointer under the lock
 * and calls the source outside it, so a slow source never blocks SetClock.
 */
#include "tui/clock.h"

#include <memory>
#include <mutex>

namespace tui {

namespace {
std::mutex g_mu;
std::shared_ptr<const ClockSource> g_source;
}  // namespace

Clock::time_point Now() {
  std::shared_ptr<const ClockSource> s;
  {
    std::lock_guard lk(g_mu);
    s = g_source;
  }
  // An empty function counts as no source.
  return s && *s ? (*s)() : Clock::now();
}

ClockSource SetClock(ClockSource source) {
  std::lock_guard lk(g_mu);
  ClockSource old = g_source ? *g_source : ClockSource();
  // An empty source is stored as null, so Now falls back to the steady clock.
  g_source = source ? std::make_shared<const ClockSource>(std::move(source)) : nullptr;
  return old;
}

}  // namespace tui
