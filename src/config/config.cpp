/*
 * Finds, reads, checks and writes the configuration file, and works out the directories that
 * follow from the environment. Load asks resolvePath for the first candidate that exists, decodes
 * it over Default() and runs Validate. Validate both rejects bad values and rewrites some blank
 * spellings in place. Save runs that same Validate on a copy, then writes atomically, following a
 * link to its target. StartLog tries the shared log directory and then the per-user one, accepting
 * each only through ownLogDir, and gathers warnings for the caller instead of failing.
 */
#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/toml_io.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"

namespace config {

namespace {

// Whitespace-only counts as blank, so "  " is replaced by the default just like "".
bool blank(std::string_view s) { return core::TrimSpace(s).empty(); }

// An unset variable and one set to "" both come back as "", and callers treat them the same.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

core::Result<std::string> homeDir() {
  auto h = core::localpath::HomeDir();
  if (!h) return core::Fail(core::Errorf("resolve home dir: %w", h.error()));
  return *h;
}

}  // namespace

// Rules run in order and normalising happens as they go, so a call that fails on a later rule may
// already have rewritten IconMode or AppTitle; Save validates a copy so its caller's record is
// never touched.
core::Status Config::Validate() {
  if (UI.Theme.empty()) return core::Fail("ui.theme must not be empty");

  // Only the trimmed, lower-cased form is compared, and only the empty or "auto" cases are written
  // back: " AUTO " becomes "auto", while " Nerd " passes but stays stored as written.
  std::string icon = core::ToLower(core::TrimSpace(UI.IconMode));
  if (icon.empty() || icon == "auto") UI.IconMode = "auto";
  else if (icon != "nerd" && icon != "ascii")
    return core::Fail("ui.icon_mode must be one of: auto, nerd, ascii");

  if (blank(UI.AppTitle)) UI.AppTitle = "duet";
  // Zero is rejected as well as negatives; these limits must be at least 1.
  if (Preview.MaxPreviewBytes <= 0) return core::Fail("preview.max_preview_bytes must be > 0");
  if (Preview.DirectoryPreviewLimit <= 0)
    return core::Fail("preview.directory_preview_limit must be > 0");
  if (Find.MaxContentBytes <= 0) return core::Fail("find.max_content_bytes must be > 0");
  if (!Browser.Columns.Name) return core::Fail("browser.columns.name must stay enabled");
  if (blank(UI.PathDisplay)) UI.PathDisplay = "short";
  // Both bounds are inclusive: 0 and 4 pass, -1 and 5 fail.
  if (UI.PaneGap < 0 || UI.PaneGap > 4) return core::Fail("ui.pane_gap must be between 0 and 4");
  if (UI.CenterWidthPercent < 20 || UI.CenterWidthPercent > 60)
    return core::Fail("ui.center_width_percent must be between 20 and 60");

  // Same scheme as icon_mode: "" or "NAME" is stored as "name", while "Size" is accepted but kept
  // as written.
  std::string by = core::ToLower(core::TrimSpace(Browser.Sort.By));
  if (by.empty() || by == "name") Browser.Sort.By = "name";
  else if (by != "modified" && by != "size" && by != "created" && by != "extension")
    return core::Fail("browser.sort.by must be one of: name, modified, size, created, extension");
  return {};
}

// ENOTDIR arises when a path component is a plain file, for example when ./config is a file and
// ./config/duet.toml is looked up; counting it as missing lets the search move on.
bool isMissingPathError(const core::Error& err) {
  return core::IsNotExist(err) || err.Errno() == ENOTDIR;
}

core::Result<std::string> ConfigDir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) return core::path::Join(xdg, "duet");
  auto home = homeDir();
  if (!home) return core::Fail(home.error());
  return core::path::Join(*home, ".config", "duet");
}

core::Result<std::string> DefaultUserPath() {
  auto dir = ConfigDir();
  if (!dir) return core::Fail(dir.error());
  return core::path::Join(*dir, "duet.toml");
}

// Home is resolved before any candidate is tried, so an unknown home fails the search even when
// ./duet.toml exists. Relative candidates are made absolute against the working directory. When
// XDG_CONFIG_HOME is empty, the third and fourth candidates are the same path.
core::Result<ResolvedPath> resolvePath(const std::string& explicitPath) {
  std::vector<std::string> candidates;
  if (!explicitPath.empty()) {
    candidates.push_back(explicitPath);
  } else {
    auto home = homeDir();
    if (!home) return core::Fail(home.error());
    candidates.push_back("duet.toml");
    candidates.push_back(core::path::Join("config", "duet.toml"));
    std::string xdg = env("XDG_CONFIG_HOME");
    candidates.push_back(xdg.empty() ? core::path::Join(*home, ".config/duet", "duet.toml")
                                     : core::path::Join(xdg, "duet", "duet.toml"));
    candidates.push_back(core::path::Join(*home, ".config/duet", "duet.toml"));
  }
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    auto abs = core::localpath::Abs(c);
    if (!abs) return core::Fail(core::Errorf("resolve %s: %w", c, abs.error()));
    struct stat st;
    // stat follows links, so a dangling link gives ENOENT and is skipped. Any kind of entry that
    // stats successfully counts as found.
    if (::stat(abs->c_str(), &st) != 0) {
      core::Error err = core::OsError("stat", *abs, errno);
      if (isMissingPathError(err)) continue;
      // Errors other than "missing", such as EACCES, end the search instead of falling through to
      // the next candidate.
      return core::Fail(core::Errorf("stat %s: %w", *abs, err));
    }
    return ResolvedPath{*abs, true};
  }
  // Nothing was found: Found is false and Path is empty, which Load takes as "use defaults".
  return ResolvedPath{};
}

core::Result<Loaded> Load(const std::string& explicitPath) {
  // Starting from Default() is what lets a file leave keys out: DecodeConfig only overwrites the
  // keys it meets.
  Loaded out{Default(), ""};
  auto found = resolvePath(explicitPath);
  if (!found) return core::Fail(found.error());
  if (!found->Found) return out;
  const std::string& path = found->Path;
  auto text = core::ReadFile(path);
  if (!text) return core::Fail(core::Errorf("read %s: %w", path, text.error()));
  if (auto s = tomlio::DecodeConfig(*text, out.Cfg); !s)
    return core::Fail(core::Errorf("parse %s: %w", path, s.error()));
  if (auto s = out.Cfg.Validate(); !s)
    return core::Fail(core::Errorf("validate %s: %w", path, s.error()));
  // Path is set only after decoding and validating succeed, so an empty Path always means defaults
  // were used.
  out.Path = path;
  return out;
}

namespace {

// A configuration file kept as a link (dotfile managers do this) is
// replaced at its target, so the link survives the atomic rename.
std::string writeTarget(const std::string& abs) {
  struct stat st;
  // A missing file (lstat fails) or a plain file is written at its own name.
  if (::lstat(abs.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return abs;
  char* real = ::realpath(abs.c_str(), nullptr);
  // realpath fails on a dangling link, and then the link's own path is written.
  if (!real) return abs;
  std::string out(real);
  // realpath called with a null buffer returns malloc'd memory, hence free.
  std::free(real);
  return out;
}

}  // namespace

core::Result<std::string> Save(const std::string& path, const Config& cfg) {
  Config copy = cfg;
  if (auto s = copy.Validate(); !s) return core::Fail(s.error());
  // A whitespace-only path also falls back to DefaultUserPath.
  std::string p(core::TrimSpace(path));
  if (p.empty()) {
    auto d = DefaultUserPath();
    if (!d) return core::Fail(d.error());
    p = *d;
  }
  auto abs = core::localpath::Abs(p);
  if (!abs) return core::Fail(core::Errorf("resolve %s: %w", p, abs.error()));
  std::string dir = core::path::Dir(*abs);
  if (auto s = core::MkdirAll(dir, 0755); !s)
    return core::Fail(core::Errorf("mkdir %s: %w", dir, s.error()));
  // The bytes go to the link target, but error messages and the return value keep the name the
  // caller gave, made absolute.
  if (auto s = core::WriteFileAtomic(writeTarget(*abs), Encode(copy), 0644); !s)
    return core::Fail(core::Errorf("write %s: %w", *abs, s.error()));
  return *abs;
}

std::string LogDir() {
  std::string tmp = env("TMPDIR");
  // For example, TMPDIR=/var/tmp gives /var/tmp/duet-logs.
  return core::path::Join(tmp.empty() ? "/tmp" : tmp, "duet-logs");
}

// The effective uid is used, so with uid 1000 and no TMPDIR this is /tmp/duet-logs-1000.
std::string UserLogDir() { return LogDir() + "-" + std::to_string(::geteuid()); }

std::string LogFileName(const core::Timestamp& start) {
  return core::Format("duet-%s.log", core::FormatLocal(start, "%Y-%m-%d_%H-%M-%S"));
}

namespace {

// Makes dir (0700) or accepts it when it is already a directory of this
// user's own, not a link; one that others may write to is closed first.
core::Status ownLogDir(const std::string& dir) {
  std::string parent = core::path::Dir(dir);
  // The parent, such as $TMPDIR, is created 0755 if missing; only the final directory gets 0700.
  if (auto s = core::MkdirAll(parent, 0755); !s) return s;
  // EEXIST is accepted here because the checks below decide whether the existing entry is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return core::Fail(core::OsError("mkdir", dir, errno));
  struct stat st;
  // lstat rather than stat, so a link placed at this name is reported as a link rather than
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) return core::Fail(core::OsError("mkdir", dir, errno));
  if (S_ISLNK(st.st_mode)) return core::Fail(core::Error("mkdir " + dir + ": is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return core::Fail(core::OsError("mkdir", dir, ENOTDIR));
  if (st.st_uid != ::geteuid())
    return core::Fail(core::Error("mkdir " + dir + ": owned by another user"));
  // 022 is the group- and other-write bits; chmod runs only when one is set, and 0700 also removes
  // their read and search bits.
  if ((st.st_mode & 022) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return core::Fail(core::OsError("chmod", dir, errno));
  return {};
}

}  // namespace

LogSetup StartLog(const core::Timestamp& start) {
  LogSetup out;
  const std::string name = LogFileName(start);
  // The shared name is tried first, and the per-user name only after it fails; out.Path always
  // names the file being attempted.
  for (const std::string& dir : {LogDir(), UserLogDir()}) {
    out.Path = core::path::Join(dir, name);
    if (auto s = ownLogDir(dir); !s) {
      out.Warnings.push_back(core::Format("warning: cannot create log dir %s: %v", dir, s.error()));
      continue;
    }
    if (auto s = core::LogToFile(out.Path); !s) {
      core::Error err = core::Errorf("error opening file for logging: %w", s.error());
      out.Warnings.push_back(core::Format("warning: cannot set up log file %s: %v", out.Path, err));
      continue;
    }
    // The per-user directory is the normal case on a shared machine: no noise.
    out.Warnings.clear();
    out.Ok = true;
    return out;
  }
  // Every directory failed: Path is cleared so callers cannot mistake the last attempt for a live
  // log file.
  out.Path.clear();
  out.Warnings.push_back("warning: no log file for this run; log lines are dropped");
  return out;
}

}  // namespace config
