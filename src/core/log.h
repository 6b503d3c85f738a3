#pragma once
// The process-wide logger: one line per event,
// "2026/05/13 10:41:39 [TAG] message". Thread-safe. Until a file is set, and
// after it is closed, lines are dropped: the log never reaches the terminal.
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"

namespace core {

// Opens `path` for appending (created 0600, never through a symbolic link)
// and sends every later line there. Refuses a file that is not a regular
// file of this user. The error text is the open call's.
Status LogToFile(const std::string& path);
// Drops every later line (tests, headless runs).
void LogDiscard();
void LogClose();
// Writes one line: the timestamp, a blank and `line` (which carries its tag).
// Control characters and bytes that are not UTF-8 are escaped
// (EscapeControls), so one call is one line.
void LogLine(std::string_view line);

// Log("[NAV] enter %s", path)
template <class... A>
void Log(std::string_view fmt, const A&... args) {
  LogLine(Format(fmt, args...));
}

}  // namespace core
