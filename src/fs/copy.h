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
  // False while FilesTotal and BytesTotal are not known (yet): a tar.gz being
  // counted beside its extraction, a copy finding its files as it goes. The
  // totals then say nothing and are shown as unknown ("N / ?").
  bool TotalsKnown = true;
};

// Called on the worker's thread; an empty function means no reporting.
using ProgressCallback = std::function<void(CopyProgress)>;

// Files and bytes held by one source. A directory counts the non-directories
// below it and the sizes of the regular files among them; a symbolic link is
// one file of 0 bytes.
core::Result<TransferStats> CopyStats(const std::string& path);

// What a copy or move that succeeded made, and what it left out.
struct CopyResult {
  std::string Path;          // the new path
  int64_t Skipped = 0;       // special files inside a tree that could not be recreated
  std::string FirstSkipped;  // the first of them (its source path)
  // "" when nothing was skipped, else "Copied with N entries skipped: <first>".
  std::string Notice() const;
};

// Copies sourcePath into targetDir under its base name. With overwrite, an
// existing target is replaced only once the copy is complete (it is written
// beside it under a temporary name): a failed or cancelled copy leaves it as
// it was. Holes of sparse files are kept.
core::Result<CopyResult> CopyPathWithProgressContext(const core::CancelToken& ctx,
                                                      const std::string& sourcePath,
                                                      const std::string& targetDir, bool overwrite,
                                                      TransferStats stats,
                                                      const ProgressCallback& callback);

// Moves sourcePath into targetDir under its base name (rename, or copy and
// delete across file systems). Across file systems only what was copied is
// deleted: a source directory that gained entries meanwhile stays, and the
// move then fails naming it.
core::Result<CopyResult> MovePathWithProgressContext(const core::CancelToken& ctx,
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

// Hears the running count of entries removed (files, links and directories).
using RemoveCallback = std::function<void(int64_t removed)>;

// removeAll that stops between two entries when ctx is cancelled (what was
// removed by then stays removed) and reports each removed entry.
core::Status removeTree(const std::string& path, bool force, const core::CancelToken& ctx,
                        const RemoveCallback& onRemoved);

// Every entry at and below path (the path itself, directories, files and
// links); 0 for a missing path.
core::Result<int64_t> CountEntries(const std::string& path, const core::CancelToken& ctx = {});

// A fresh hidden name inside dir (".duet-tmp-" and random letters) for
// writing something beside its final place; nothing is created.
std::string tempSibling(const std::string& dir);

// A temporary file or tree a job writes beside its target, listed while
// this object lives: the job removes it or renames it into place, and what
// is still listed when the program ends is removed then.
class PendingTemp {
 public:
  explicit PendingTemp(std::string path);
  ~PendingTemp();
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;

 private:
  std::string path_;
};

// Removes every temporary still listed (the program is ending while jobs run).
void RemovePendingTemps();

// The "target is inside the source" refusal for directory sources; success
// when target does not lie within source (after resolving links).
core::Status checkNotInside(const std::string& source, const std::string& targetDir);

}  // namespace vfs
