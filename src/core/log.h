#pragma once
// The process-wide logger: one line per event,
// "2026/05/13 10:41:39 [TAG] message". Thread-safe. Writes to standard error
// until a file is set. Never writes to the terminal once a file is set.
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"

namespace core {

// Opens `path` for appending (created 0600, never through a symbolic link) and
// sends every later line there. The error text is the open call's.
Status LogToFile(const std::string& path);
// Sends log lines nowhere (tests, headless runs).
void LogDiscard();
void LogClose();
// Writes one line: the timestamp, a blank and `line` (which carries its tag).
void LogLine(std::string_view line);

// Log("[NAV] enter %s", path)
template <class... A>
void Log(std::string_view fmt, const A&... args) {
  LogLine(Format(fmt, args...));
}

}  // namespace core
