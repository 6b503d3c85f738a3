/*
 * Maps file operations to verb words and to job kinds, job kinds to the lane they run in, and job
 * kinds to their table of texts. laneOf decides which JobsState slot a job uses, so kinds sharing
 * a lane share one running job and one id counter. jobWords keeps one static table per kind, built
 * on first use, and returns references to them.
 */
#include "ui/jobs/kinds.h"

namespace ui {

// Every operation without its own case, such as Mkdir, Rename, Extract or Quit, gets "operate on".
std::string operationVerb(FileOp kind) {
  switch (kind) {
    case FileOp::Copy: return "copy";
    case FileOp::Move: return "move";
    case FileOp::Trash: return "trash";
    case FileOp::PermanentDelete: return "permanent delete";
    case FileOp::Archive: return "archive";
    default: return "operate on";
  }
}

// Archive, Extract, Trash and Delete all fall to the default and share the Archive lane.
JobLane laneOf(JobKind k) {
  switch (k) {
    case JobKind::Copy:
    case JobKind::Move: return JobLane::Transfer;
    case JobKind::Open: return JobLane::Open;
    default: return JobLane::Archive;
  }
}

// FileOp::Copy and any operation that starts no job (Mkdir, Rename, Quit, ...) yield Copy.
JobKind jobKindOf(FileOp op) {
  switch (op) {
    case FileOp::Move: return JobKind::Move;
    case FileOp::Trash: return JobKind::Trash;
    case FileOp::PermanentDelete: return JobKind::Delete;
    case FileOp::Archive: return JobKind::Archive;
    case FileOp::Extract: return JobKind::Extract;
    default: return JobKind::Copy;
  }
}

// Each table is a function-local static, so the returned references stay valid for the rest of the
// program. Empty texts mark what a kind never shows, e.g. Open has no dialog words and extract,
// trash and delete have no "done" word.
const JobWords& jobWords(JobKind k) {
  // The archive lane's Cancel and Background say "Archiving" and "Archive"
  // whatever runs in it.
  static const JobWords copy{"copy", "Copying", "Copy started", "Copy", "Copied", "Transfer is already running",
                             "Transferring data", "Copy cancelling...", "Transfer continues in background"};
  static const JobWords move{"move", "Moving", "Move started", "Move", "Moved", "Transfer is already running",
                             "Preparing move", "Move cancelling...", "Transfer continues in background"};
  static const JobWords archive{"archive", "Archiving", "Archiving started", "Archiving", "Archived",
                                "Archive is already running", "Archiving data", "Archiving cancelling...",
                                "Archive continues in background"};
  static const JobWords extract{"extract", "Extracting", "Extracting started", "Extraction", "",
                                "Extraction is already running", "Extracting data", "Archiving cancelling...",
                                "Archive continues in background"};
  static const JobWords trash{"trash", "Deleting", "Moving to trash started", "Delete", "",
                              "Delete is already running", "Deleting files", "Archiving cancelling...",
                              "Archive continues in background"};
  static const JobWords del{"delete", "Deleting", "Deleting started", "Delete", "",
                            "Delete is already running", "Deleting files", "Archiving cancelling...",
                            "Archive continues in background"};
  static const JobWords open{"open", "Opening", "", "", "", "", "", "", ""};
  switch (k) {
    case JobKind::Copy: return copy;
    case JobKind::Move: return move;
    case JobKind::Archive: return archive;
    case JobKind::Extract: return extract;
    case JobKind::Trash: return trash;
    case JobKind::Delete: return del;
    case JobKind::Open: return open;
  }
  // Reached only for a value outside the named kinds.
  return copy;
}

}  // namespace ui
