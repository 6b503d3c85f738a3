/*
 * Wall-clock reads, local-time formatting, and steady milliseconds that ignore changes to the wall
 * clock.
 */
#include "core/timefmt.h"

#include <chrono>

namespace core {

Timestamp Timestamp::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

std::string FormatLocal(const Timestamp& t, const char* layout) {
  time_t s = static_cast<time_t>(t.sec);
  struct tm tm;
  // Empty when localtime_r fails, or when the text overflows 128 bytes and strftime returns 0.
  if (!localtime_r(&s, &tm)) return "";
  char buf[128];
  size_t n = strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

int64_t MonotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace core
