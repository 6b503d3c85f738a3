#pragma once
// What job workers and the single-operation commands report to the loop.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "fs/copy.h"
#include "ui/jobs/kinds.h"

namespace ui {

// How far a job got; the loop takes the newest one per frame.
struct jobProgressMsg {
  JobKind kind = JobKind::Copy;
  int jobID = 0;
  vfs::CopyProgress progress;
};

// A job's end: exactly one per job. What it was asked is in its record.
struct jobDoneMsg {
  JobKind kind = JobKind::Copy;
  int jobID = 0;
  std::optional<core::Error> err{};
  // A transfer of one source: the target made. An opened archive: its
  // extracted tree (empty after a failure, when nothing is left).
  std::string made{};
  // Entries left out: special files of a copy or an archive, entries an
  // extraction did not write.
  int64_t skipped = 0;
  std::string firstSkipped{};
  // Delete: entries removed (or sources trashed) by the end, of how many
  // (-1 when they could not be counted).
  int64_t removed = 0;
  int64_t total = -1;
};

// The result of a short background command (new directory, rename, remote delete, ...).
struct opMsg {
  FileOp kind = FileOp::Copy;
  std::string sourcePath;
  std::string targetPath;
  std::optional<core::Error> err;
};

// A queue wait that found its queue closed (the program is ending).
struct jobQueueClosedMsg {};

}  // namespace ui
