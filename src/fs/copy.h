#pragma once
// The local copy and move engine: one source (file, tree or symbolic link) into
// a target directory, with progress snapshots and cancellation.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/cancel.h"
#include "core/error.h"

namespace vfs {

// Expected totals of one source, counted ahead of a job.
struct TransferStats {
  int64_t FilesTotal = 0;
  int64_t BytesTotal = 0;
};

// One progress snapshot; handed to callbacks by value.
struct CopyProgress {
  int64_t FilesDone = 0;
  int64_t FilesTotal = 0;
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
  std::string CurrentPath;
  std::string Stage;
};

// Called on the worker's thread; an empty function means no reporting.
using ProgressCallback = std::function<void(CopyProgress)>;

// Files and bytes held by one source. A directory counts the non-directories
// below it and no bytes; a symbolic link is one file of 0 bytes.
core::Result<TransferStats> CopyStats(const std::string& path);

// Copies sourcePath into targetDir under its base name; returns the new path.
core::Result<std::string> CopyPathWithProgressContext(const core::CancelToken& ctx,
                                                      const std::string& sourcePath,
                                                      const std::string& targetDir, bool overwrite,
                                                      TransferStats stats,
                                                      const ProgressCallback& callback);

// Moves sourcePath into targetDir under its base name (rename, or copy and
// delete across file systems); returns the new path.
core::Result<std::string> MovePathWithProgressContext(const core::CancelToken& ctx,
                                                      const std::string& sourcePath,
                                                      const std::string& targetDir, bool overwrite,
                                                      TransferStats stats,
                                                      const ProgressCallback& callback);

// Whether a directory entry exists at path (a dangling link exists).
core::Result<bool> PathExists(const std::string& path);

// "target already exists: <path>"
core::Error ErrOverwrite(const std::string& path);

// Both paths made absolute lexically and compared as strings.
core::Result<bool> samePath(const std::string& a, const std::string& b);

// Removes path and everything below it; a missing path is success. With
// force, directories that deny their owner access are opened up first (used
// to clean up trees this program made itself).
core::Status removeAll(const std::string& path, bool force = false);

// The "target is inside the source" refusal for directory sources; success
// when target does not lie within source (after resolving links).
core::Status checkNotInside(const std::string& source, const std::string& targetDir);

}  // namespace vfs
