/*
 * Saves where each pane was at quit and restores it at the next start. saveSession turns two
 * PaneSnapshots into a SessionState. EncodeSession writes that as TOML by hand, and
 * SaveSessionFile writes it atomically under the configuration directory. At start, applySession
 * reads the file through LoadSession and hands each pane's record to applyPaneSession.
 * applyPaneSession writes through the references in PaneTarget only after canReadDir accepts the
 * directory. A missing file yields an empty state, and failures on both paths end up in the log
 * rather than stopping the program.
 */
#include "config/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/config.h"
#include "config/toml_io.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"

namespace config {

core::Result<std::string> DefaultSessionPath() {
  auto dir = ConfigDir();
  if (!dir) return core::Fail(dir.error());
  return core::path::Join(*dir, "session.toml");
}

core::Result<SessionState> LoadSessionFile(const std::string& path) {
  SessionState st;
  auto text = core::ReadFile(path);
  if (!text) {
    // A missing file is not an error: the value-initialised state comes back, which applySession
    // reads as "no previous session".
    if (core::IsNotExist(text.error())) return st;
    return core::Fail(core::Errorf("read %s: %w", path, text.error()));
  }
  if (auto s = tomlio::DecodeSession(*text, st); !s)
    return core::Fail(core::Errorf("parse %s: %w", path, s.error()));
  return st;
}

core::Result<SessionState> LoadSession() {
  auto path = DefaultSessionPath();
  if (!path) return core::Fail(path.error());
  return LoadSessionFile(*path);
}

namespace {

// TOML holds only UTF-8; a name that is not cannot be written back
// faithfully, so it is left out rather than saved mangled.
void encodePane(std::string& o, const char* key, const PaneSession& p) {
  using tomlio::Quote;
  // A non-UTF-8 path is saved as "", and on the next start applyPaneSession sees an empty path and
  // leaves that pane alone.
  auto faithful = [](const std::string& s) { return core::ValidUtf8(s) ? s : std::string(); };
  // The table headers are written even when the map is empty, so both panes always appear in the
  // file.
  o += "\n[" + std::string(key) + "]\n";
  o += "path = " + Quote(faithful(p.Path)) + "\n";
  o += "entry_name = " + Quote(faithful(p.EntryName)) + "\n";
  o += "\n[" + std::string(key) + ".cursor_memory]\n";
  for (const auto& [dir, name] : p.CursorMemory) {
    // A memory entry is dropped whole if either its directory or its name is not valid UTF-8.
    if (!core::ValidUtf8(dir) || !core::ValidUtf8(name)) continue;
    o += tomlio::Key(dir) + " = " + Quote(name) + "\n";
  }
}

}  // namespace

std::string EncodeSession(const SessionState& st) {
  // active_pane must come before the first table header, since in TOML any key after a header
  // belongs to that table.
  std::string o = "active_pane = " + tomlio::Quote(st.ActivePane) + "\n";
  encodePane(o, "left", st.Left);
  encodePane(o, "right", st.Right);
  return o;
}

core::Status SaveSessionFile(const std::string& path, const SessionState& st) {
  auto abs = core::localpath::Abs(path);
  if (!abs) return core::Fail(core::Errorf("resolve %s: %w", path, abs.error()));
  std::string dir = core::path::Dir(*abs);
  if (auto s = core::MkdirAll(dir, 0755); !s)
    return core::Fail(core::Errorf("mkdir %s: %w", dir, s.error()));
  if (auto s = core::WriteFileAtomic(*abs, EncodeSession(st), 0644); !s)
    return core::Fail(core::Errorf("write %s: %w", path, s.error()));
  return {};
}

core::Status SaveSession(const SessionState& st) {
  auto path = DefaultSessionPath();
  if (!path) return core::Fail(path.error());
  return SaveSessionFile(*path, st);
}

core::Result<std::string> resolveStartPath(std::string_view value, const std::string& home) {
  std::string v(core::TrimSpace(value));
  // The home argument is only used for a blank value and is returned unchecked; "~/" expansion
  // asks localpath::HomeDir instead.
  if (v.empty()) return home;
  // Only a "~/" prefix is expanded: "~/src" becomes <home>/src, while "~" or "~user" are taken
  // relative to the working directory.
  if (v.starts_with("~/")) {
    auto h = core::localpath::HomeDir();
    if (!h) return core::Fail(h.error());
    v = core::path::Join(*h, v.substr(2));
  }
  auto abs = core::localpath::Abs(v);
  if (!abs) return core::Fail(abs.error());
  struct stat st;
  // stat follows links, so a link to a directory is accepted and its own name is returned.
  if (::stat(abs->c_str(), &st) != 0) return core::Fail(core::OsError("stat", *abs, errno));
  if (!S_ISDIR(st.st_mode))
    return core::Fail(core::Errorf("startup path is not a directory: %s", *abs));
  return *abs;
}

core::Status canReadDir(const std::string& path) {
  // Opening read-only succeeds on a directory the user may read; fstat on the same descriptor
  // checks exactly the entry that was opened, and UniqueFd closes it on every return.
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return core::Fail(core::OsError("open", path, errno));
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return core::Fail(core::OsError("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return core::Fail(core::Errorf("not a directory: %s", path));
  return {};
}

bool applyPaneSession(PaneTarget pane, const std::string& path, const std::string& entryName,
                      const CursorMemoryMap& cursorMemory) {
  if (path.empty()) return false;
  auto abs = core::localpath::Abs(path);
  if (!abs) {
    core::Log("[SESSION] skip pane path=%s: %v", path, abs.error());
    return false;
  }
  if (auto s = canReadDir(*abs); !s) {
    core::Log("[SESSION] skip pane path=%s: %v", *abs, s.error());
    return false;
  }
  // PaneTarget is passed by value, but its fields are references, so these assignments change the
  // caller's pane.
  pane.Path = *abs;
  // A saved table replaces the pane's whole table rather than merging; an empty saved table keeps
  // what the pane had.
  if (!cursorMemory.empty()) pane.Memory = cursorMemory;
  // The saved entry name wins for the restored directory: path "/a" with entry "b" sets
  // Memory["/a"] = "b".
  if (!entryName.empty()) pane.Memory[*abs] = entryName;
  return true;
}

bool applySession(PaneTarget left, PaneTarget right) {
  auto st = LoadSession();
  if (!st) {
    core::Log("[SESSION] load failed: %v", st.error());
    return false;
  }
  // All three fields empty is exactly what a missing file yields.
  if (st->ActivePane.empty() && st->Left.Path.empty() && st->Right.Path.empty()) {
    core::Log("[SESSION] no previous session found");
    return false;
  }
  core::Log("[SESSION] loaded: active=%s left=%s right=%s", st->ActivePane, st->Left.Path,
            st->Right.Path);
  // The panes are restored independently, and a skipped pane does not stop the other.
  applyPaneSession(left, st->Left.Path, st->Left.EntryName, st->Left.CursorMemory);
  applyPaneSession(right, st->Right.Path, st->Right.EntryName, st->Right.CursorMemory);
  // Anything other than exactly "right", including "", makes the left pane active.
  return st->ActivePane == "right";
}

void saveSession(std::string_view activePane, const PaneSnapshot& left, const PaneSnapshot& right) {
  auto collect = [](const PaneSnapshot& p, const char* id) {
    PaneSession s;
    if (p.Memory) s.CursorMemory = *p.Memory;
    // A remote pane keeps its cursor memory but saves no path, so it is not restored.
    if (p.Remote) {
      core::Log("[SESSION] pane %s is in remote mode, clearing saved path", id);
    } else {
      s.Path = p.Path;
    }
    if (p.CursorName) {
      // The cursor name is also keyed by the snapshot path, and this happens for remote panes too,
      // whose Path is then not saved.
      s.CursorMemory[p.Path] = *p.CursorName;
      s.EntryName = *p.CursorName;
    }
    return s;
  };
  SessionState st;
  st.ActivePane = std::string(activePane);
  st.Left = collect(left, "left");
  st.Right = collect(right, "right");
  if (auto s = SaveSession(st); !s) {
    core::Log("[SESSION] save failed: %v", s.error());
    return;
  }
  // The log shows the snapshot paths, even when a remote pane's path was left out of the file.
  core::Log("[SESSION] saved: active=%s left=%s right=%s cursorMem left=%d right=%d", activePane,
            left.Path, right.Path, st.Left.CursorMemory.size(), st.Right.CursorMemory.size());
}

}  // namespace config
