#pragma once
// Running jobs: one slot per queue, the queues the workers report through,
// and the job numbers.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "fs/copy.h"
#include "fs/entry.h"
#include "ui/jobs/queue.h"
#include "ui/panes/pane_id.h"
#include "ui/msg.h"

namespace ui {

// Room for 256 unread messages; a worker blocks while its queue is full.
constexpr size_t kJobQueueSize = 256;

using JobClock = std::chrono::steady_clock;

// Keys this soon after a job's end closed its progress dialog were pressed for the dialog.
constexpr std::chrono::milliseconds kProgressKeyGrace{500};

// What every job record carries for cancelling it.
struct JobCancel {
  std::shared_ptr<core::CancelSource> source = std::make_shared<core::CancelSource>();
  core::CancelToken Token() const { return source->Token(); }
  void Cancel() const { source->Cancel(); }
};

// A copy or move (copy queue).
struct copyJobState {
  int id = 0;
  int kind = 0;  // fileop::Copy or fileop::Move
  std::vector<std::string> sourcePaths;
  std::string targetDir;
  vfs::CopyProgress progress;
  bool overwrite = false;
  bool background = false;
  JobCancel cancel;
  JobClock::time_point startedAt;
};

// An archive creation, an extraction or a delete (archive queue).
struct archiveJobState {
  int id = 0;
  std::string kind;  // "archive", "extract" or "delete"
  std::vector<std::string> sourcePaths;
  std::string targetPath;  // the archive, the target directory, or empty
  vfs::CopyProgress progress;
  bool background = false;
  JobCancel cancel;
  JobClock::time_point startedAt;
};

// An archive being extracted so that a pane can show it.
struct archiveOpenJobState {
  int id = 0;
  PaneID paneID = PaneID::Left;
  std::string parentPath;  // the directory the pane showed when it was asked
  std::string archivePath;
  std::string name;  // as shown
  vfs::CopyProgress progress;
  JobCancel cancel;
};

struct JobsState {
  std::shared_ptr<JobQueue> copyQueue = std::make_shared<JobQueue>(kJobQueueSize);
  std::shared_ptr<JobQueue> archiveQueue = std::make_shared<JobQueue>(kJobQueueSize);
  std::shared_ptr<JobQueue> openQueue = std::make_shared<JobQueue>(kJobQueueSize);
  std::optional<copyJobState> copy;
  std::optional<archiveJobState> archive;
  std::optional<archiveOpenJobState> open;
  int nextCopyJob = 0;
  int nextArchiveJob = 0;
  int nextOpenJob = 0;
  int nextNotice = 0;  // ties each notice's dismiss tick to it
  // A refusal in the status stays until the next key: a background job's
  // progress would write over it before it could be read.
  bool holdStatus = false;
  // When a job's end last closed its progress dialog (none yet: the epoch).
  JobClock::time_point progressClosedAt{};
  // The time; tests put a virtual clock here.
  std::function<JobClock::time_point()> clock;
  JobClock::time_point Now() const { return clock ? clock() : JobClock::now(); }
  // Whether a key for the progress dialog ("c", "b") that came now was meant
  // for the dialog its job's end has just closed.
  bool JustClosedProgress() const {
    return progressClosedAt != JobClock::time_point{} && Now() - progressClosedAt < kProgressKeyGrace;
  }

  // Asks every running job to stop (the program is ending); their engines
  // remove what they had started.
  void CancelAll() const {
    if (copy) copy->cancel.Cancel();
    if (archive) archive->cancel.Cancel();
    if (open) open->cancel.Cancel();
  }
};

}  // namespace ui
