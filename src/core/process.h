#pragma once
// Running outside programs directly (never through a shell) and reading what
// they print.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"

namespace core {

// Full path of an executable named `name` on PATH; empty when there is none.
// Relative PATH entries (and empty ones, meaning ".") are not searched: a tool
// must never be picked up from whatever directory the program runs in.
std::string FindTool(std::string_view name);

// How long a program may run and what stops it early.
struct RunOptions {
  // With LimitBytes above 0, reading stops once that many bytes are in hand
  // (the program is then stopped and not asked for success).
  size_t LimitBytes = 0;
  // The program is killed when it has not ended by then: "timed out after 5 seconds".
  std::chrono::milliseconds Timeout{kRunTimeout};
  // A cancelled token kills the program at once; the error is core::Cancelled().
  CancelToken Cancel;

  static constexpr std::chrono::milliseconds kRunTimeout{5000};
};

// Runs argv[0] (a full path; the program sees its base name as argv[0]) with
// the rest of argv as arguments, standard input and error on /dev/null, in a
// process group of its own, and returns its standard output. A program that
// is stopped (time limit, cancellation, enough output) is killed with its
// whole group and reaped before this returns.
// Errors: "exit status 1", "signal: killed", "start <path>: <cause>",
// "timed out after 5 seconds", core::Cancelled().
Result<std::string> RunCapture(const std::vector<std::string>& argv, const RunOptions& options);

// The same with the default time limit and no cancellation.
Result<std::string> RunCapture(const std::vector<std::string>& argv, size_t limitBytes = 0);

}  // namespace core
