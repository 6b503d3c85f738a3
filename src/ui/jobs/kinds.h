#pragma once
// The kinds of file operation and of job, and the lanes jobs run in.
#include <string>
#include <string_view>

namespace ui {

// The kinds of file operation, shared by dialogs, jobs and opMsg. Log lines
// print their numbers.
enum class FileOp {
  Copy = 0,
  Move = 1,
  Trash = 2,
  PermanentDelete = 3,
  Mkdir = 4,
  Rename = 5,
  EditorClosed = 6,
  Archive = 8,
  ExecutableClosed = 9,
  HostDelete = 10,
  Extract = 11,
  Quit = 12,  // the question before quitting in the middle of a transfer
};

// "copy", "move", "trash", "permanent delete", "archive", else "operate on".
std::string operationVerb(FileOp kind);

// What a running job does. Copy and Move keep the numbers of their FileOp,
// which the log lines of transfers print.
enum class JobKind { Copy = 0, Move = 1, Archive, Extract, Trash, Delete, Open };

// Jobs run one at a time in each lane, the lanes side by side: a transfer
// beside an archive, an extraction or a delete, beside an archive being opened.
enum class JobLane { Transfer, Archive, Open };

JobLane laneOf(JobKind k);
// The job a confirmed file operation starts (Copy, Move, Trash,
// PermanentDelete, Archive or Extract).
JobKind jobKindOf(FileOp op);

// Every text a job kind needs, from one table.
struct JobWords {
  std::string_view name;        // in log lines: "copy", "extract", ...
  std::string_view title;       // the progress dialog's: "Copying", "Deleting", ...
  std::string_view started;     // the status once it started
  std::string_view what;        // its ends: "<what> cancelled", "<what> failed: ..."
  std::string_view done;        // a transfer's or an archive's end: "Copied", "Archived"
  std::string_view busy;        // a second one refused while one runs
  std::string_view stage;       // the stage until the worker names one
  std::string_view cancelling;  // the status once Cancel was pressed
  std::string_view background;  // the status once sent to the background
};
const JobWords& jobWords(JobKind k);

}  // namespace ui
