#pragma once
// The configuration file: its record, defaults, search, checking and saving,
// and the places derived from the environment (configuration and log files).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timefmt.h"

namespace config {

struct StartupConfig {
  std::string LeftPath;
  std::string RightPath;

  bool operator==(const StartupConfig&) const = default;
};

struct UIConfig {
  std::string AppTitle;
  std::string Theme;
  std::string IconMode;
  bool ShowTitleBar{};
  bool ShowFooter{};
  std::string Border;
  std::string PathDisplay;
  int PaneGap{};
  int CenterWidthPercent{};

  bool operator==(const UIConfig&) const = default;
};

struct SortConfig {
  std::string By;
  bool Reverse{};

  bool operator==(const SortConfig&) const = default;
};

struct BrowserColumnsConfig {
  bool Name{};
  bool Size{};
  bool Modified{};
  bool Created{};
  bool Permissions{};
  bool Extension{};

  bool operator==(const BrowserColumnsConfig&) const = default;
};

struct BrowserConfig {
  bool ShowHidden{};
  bool DirsFirst{};
  bool HumanReadableSize{};
  SortConfig Sort;
  BrowserColumnsConfig Columns;

  bool operator==(const BrowserConfig&) const = default;
};

struct PreviewConfig {
  bool ShowMetadata{};
  bool WrapText{};
  int64_t MaxPreviewBytes{};
  int DirectoryPreviewLimit{};

  bool operator==(const PreviewConfig&) const = default;
};

struct BehaviorConfig {
  bool ConfirmDelete{};
  bool ConfirmOverwrite{};
  bool CalculateDirSizeOnSpace{};
  bool FollowSymlinks{};

  bool operator==(const BehaviorConfig&) const = default;
};

struct FindConfig {
  int64_t MaxContentBytes{};
  bool CaseSensitive{};
  bool Regex{};
  bool Hidden{};
  bool FollowSymlinks{};
  bool Archives{};

  bool operator==(const FindConfig&) const = default;
};

struct Config {
  StartupConfig Startup;
  UIConfig UI;
  BrowserConfig Browser;
  PreviewConfig Preview;
  BehaviorConfig Behavior;
  FindConfig Find;

  // Checks the rules in order and normalises blank or "auto"/"name"
  // spellings in place; returns the first rule broken.
  core::Status Validate();

  bool operator==(const Config&) const = default;
};

// The built-in defaults, from the settings table (settings.h). A Config
// made any other way holds empty and zero values.
Config Default();

struct ResolvedPath {
  std::string Path;  // absolute; empty when not found
  bool Found = false;
};

// The configuration file to read: the explicit path alone when given,
// otherwise ./duet.toml, ./config/duet.toml, <config dir>/duet.toml and
// ~/.config/duet/duet.toml. Missing candidates are skipped silently.
core::Result<ResolvedPath> resolvePath(const std::string& explicitPath);

// The error says the path does not exist or runs through a non-directory.
bool isMissingPathError(const core::Error& err);

struct Loaded {
  Config Cfg;
  std::string Path;  // absolute path read; empty when defaults were used
};

// Defaults when no file is found; otherwise the file decoded over the
// defaults and checked. Errors: "read %s: %w", "parse %s: %w", "validate %s: %w".
core::Result<Loaded> Load(const std::string& explicitPath);

// Writes a checked copy of cfg to path (blank: DefaultUserPath) atomically
// with mode 0644, creating missing directories; returns the absolute path.
core::Result<std::string> Save(const std::string& path, const Config& cfg);

// <config dir>/duet.toml.
core::Result<std::string> DefaultUserPath();

// $XDG_CONFIG_HOME/duet when that is set and not empty, else ~/.config/duet.
// Fails with "resolve home dir: %w" when the home directory is unknown.
core::Result<std::string> ConfigDir();

// $TMPDIR/duet-logs ($TMPDIR unset or empty: /tmp/duet-logs), the log
// directory shared by name with every user of the machine.
std::string LogDir();
// LogDir() followed by "-<uid>": this user's own directory beside it, used
// when the shared name belongs to someone else or is not a directory.
std::string UserLogDir();
// "duet-2026-05-13_10-41-39.log" for a run started at that local time.
std::string LogFileName(const core::Timestamp& start);

// Sends the process log to this run's file in a directory of this user's own
// (created 0700): LogDir(), or UserLogDir() when that cannot be used. Trouble
// never stops the program. When no file can be opened, Ok stays false, log
// lines are dropped, and Warnings holds the lines to print on standard error
// ("warning: cannot create log dir ...", "warning: cannot set up log file
// ...", and last a line saying the log is off).
struct LogSetup {
  std::string Path;
  bool Ok = false;
  std::vector<std::string> Warnings;
};
LogSetup StartLog(const core::Timestamp& start);

// The TOML document Save writes for cfg, every key in record order.
std::string Encode(const Config& cfg);

}  // namespace config
