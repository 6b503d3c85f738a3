#pragma once
// What job workers and the single-operation commands report to the loop.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "fs/copy.h"

namespace ui {

// The kinds of file operation, shared by dialogs, jobs and opMsg.
namespace fileop {
constexpr int Copy = 0;
constexpr int Move = 1;
constexpr int Trash = 2;
constexpr int PermanentDelete = 3;
constexpr int Mkdir = 4;
constexpr int Rename = 5;
constexpr int EditorClosed = 6;
constexpr int Archive = 8;
constexpr int ExecutableClosed = 9;
constexpr int HostDelete = 10;
constexpr int Extract = 11;
constexpr int Quit = 12;  // the question before quitting in the middle of a transfer
}  // namespace fileop

struct copyProgressMsg {
  int jobID = 0;
  vfs::CopyProgress progress;
};

struct copyDoneMsg {
  int jobID = 0;
  int kind = fileop::Copy;
  std::vector<std::string> sourcePaths;
  std::string targetDir;
  std::string targetPath;  // the single target made, when there was one source
  std::optional<core::Error> err;
  // Entries inside trees that could not be recreated (special files).
  int64_t skipped = 0;
  std::string firstSkipped;
};

struct archiveProgressMsg {
  int jobID = 0;
  vfs::CopyProgress progress;
};

struct archiveDoneMsg {
  int jobID = 0;
  std::vector<std::string> sourcePaths;
  std::string targetPath;
  std::optional<core::Error> err;
  int64_t skipped = 0;  // extraction: entries not written; creation: special files left out
  std::string firstSkipped;
  // Delete: entries removed (or sources trashed) by the end, of how many
  // (-1 when they could not be counted).
  int64_t removed = 0;
  int64_t total = -1;
  bool trash = false;
};

// Opening an archive in a pane: its tree is extracted in the background.
struct archiveOpenProgressMsg {
  int jobID = 0;
  vfs::CopyProgress progress;
};

struct archiveOpenDoneMsg {
  int jobID = 0;
  std::string dir;  // the extracted tree; empty after a failure (nothing is left then)
  std::optional<core::Error> err;
};

// The result of a short background command (new directory, rename, remote delete, ...).
struct opMsg {
  int kind = 0;
  std::string sourcePath;
  std::string targetPath;
  std::optional<core::Error> err;
};

// A queue wait that found its queue closed (the program is ending).
struct jobQueueClosedMsg {};

}  // namespace ui
