#pragma once
// Wall-clock times and the layouts our texts use.
#include <cstdint>
#include <ctime>
#include <string>

namespace core {

// A wall-clock instant with nanoseconds; the zero value means "unknown".
struct Timestamp {
  int64_t sec = 0;
  int64_t nsec = 0;
  bool IsZero() const { return sec == 0 && nsec == 0; }
  auto operator<=>(const Timestamp&) const = default;
  static Timestamp Now();
  static Timestamp FromTimespec(const struct timespec& ts) { return {ts.tv_sec, ts.tv_nsec}; }
};

// strftime layout in local time, e.g. "%Y/%m/%d %H:%M:%S".
std::string FormatLocal(const Timestamp& t, const char* layout);

// The log line prefix: "2026/05/13 10:41:39".
inline std::string LogTime(const Timestamp& t) { return FormatLocal(t, "%Y/%m/%d %H:%M:%S"); }

// Monotonic milliseconds, for durations and throttling.
int64_t MonotonicMillis();

}  // namespace core
