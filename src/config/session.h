#pragma once
// The session file: where each pane was, what it had selected, and which
// pane was active; plus the configured start directories.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace config {

// Directory path -> name of the entry last selected there.
using CursorMemoryMap = std::map<std::string, std::string>;

struct PaneSession {
  std::string Path;       // absolute; empty when the pane was on a remote host
  std::string EntryName;  // entry under the cursor; empty when none
  CursorMemoryMap CursorMemory;

  bool operator==(const PaneSession&) const = default;
};

struct SessionState {
  std::string ActivePane;  // "left" or "right"
  PaneSession Left;
  PaneSession Right;

  bool operator==(const SessionState&) const = default;
};

// <config dir>/session.toml; "resolve home dir: %w" when the home is unknown.
core::Result<std::string> DefaultSessionPath();

// The saved state, empty when the file does not exist. Errors: "read %s: %w",
// "parse %s: %w".
core::Result<SessionState> LoadSession();
core::Result<SessionState> LoadSessionFile(const std::string& path);

// Writes the state atomically (mode 0644), creating missing directories.
// Errors: "resolve %s: %w", "mkdir %s: %w", "write %s: %w".
core::Status SaveSession(const SessionState& state);
core::Status SaveSessionFile(const std::string& path, const SessionState& state);

// The TOML document SaveSession writes.
std::string EncodeSession(const SessionState& state);

// A configured start directory: blank means home; "~/x" is x in the home
// directory; the result is absolute and must be a directory ("startup path
// is not a directory: %s"), other failures are returned as they are.
core::Result<std::string> resolveStartPath(std::string_view value, const std::string& home);

// Nothing when path opens and is a directory; else the open or status
// failure, or "not a directory: %s".
core::Status canReadDir(const std::string& path);

// One pane's restorable state, as the interface holds it.
struct PaneTarget {
  std::string& Path;
  CursorMemoryMap& Memory;
};

// Restores one pane from its saved record: an empty saved path changes
// nothing; an unusable directory is logged ("[SESSION] skip pane ...") and
// skipped. Returns whether the pane's path was changed.
bool applyPaneSession(PaneTarget pane, const std::string& path, const std::string& entryName,
                      const CursorMemoryMap& cursorMemory);

// Loads the session file and restores both panes, logging what it does.
// Returns true when the right pane should be the active one.
bool applySession(PaneTarget left, PaneTarget right);

// One pane as the interface sees it at quit.
struct PaneSnapshot {
  std::string Path;
  bool Remote = false;                  // inside a remote host
  const CursorMemoryMap* Memory = nullptr; // the pane's own table (copied, never changed)
  std::optional<std::string> CursorName;  // entry under the cursor, if any
};

// Collects and writes the session; failures go to the log only.
void saveSession(std::string_view activePane, const PaneSnapshot& left, const PaneSnapshot& right);

}  // namespace config
