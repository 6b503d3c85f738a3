#pragma once
// Running outside programs directly (never through a shell) and reading what
// they print.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

// Full path of an executable named `name` on PATH; empty when there is none.
// Relative PATH entries (and empty ones, meaning ".") are not searched: a tool
// must never be picked up from whatever directory the program runs in.
std::string FindTool(std::string_view name);

// Runs argv[0] (a full path; the program sees its base name as argv[0]) with
// the rest of argv as arguments, standard input and error on /dev/null, and
// returns its standard output. With limitBytes above 0, reading stops once
// that many bytes are in hand (the program is then not waited on for success).
// Errors: "exit status 1", "signal: killed", "start <path>: <cause>".
Result<std::string> RunCapture(const std::vector<std::string>& argv, size_t limitBytes = 0);

}  // namespace core
