#pragma once
// Running jobs: one slot per lane, each with the queue its worker reports
// through and its job numbers.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "fs/copy.h"
#include "fs/entry.h"
#include "ui/jobs/kinds.h"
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

// A running job of any kind.
struct Job {
  int id = 0;  // counted per lane
  JobKind kind = JobKind::Copy;
  std::vector<std::string> sourcePaths;
  // A transfer's or an extraction's target directory, the archive being made,
  // or the archive being opened; empty for a delete.
  std::string target;
  vfs::CopyProgress progress;
  bool overwrite = false;
  bool background = false;  // its progress dialog was sent away
  JobCancel cancel;
  JobClock::time_point startedAt;
  // Opening an archive: the pane that asked, the directory it showed then,
  // and the archive's name as shown.
  PaneID paneID = PaneID::Left;
  std::string parentPath;
  std::string name;
};

// A copy or move of sources into targetDir, with the totals counted for its question.
Job newTransferJob(JobKind kind, std::vector<std::string> sources, std::string targetDir, vfs::TransferStats stats);

// A job's body on its worker thread: it gets the record as the job started.
using JobWork = std::function<void(const Job&, const core::CancelToken&, JobQueue&)>;

// One lane: its running job, if any, and the queue its worker reports through.
struct JobSlot {
  std::shared_ptr<JobQueue> queue = std::make_shared<JobQueue>(kJobQueueSize);
  std::optional<Job> job;
  int lastID = 0;
};

struct JobsState {
  JobSlot copy;     // JobLane::Transfer
  JobSlot archive;  // JobLane::Archive
  JobSlot open;     // JobLane::Open
  JobSlot& slot(JobLane l) { return l == JobLane::Transfer ? copy : l == JobLane::Archive ? archive : open; }
  const JobSlot& slot(JobLane l) const {
    return l == JobLane::Transfer ? copy : l == JobLane::Archive ? archive : open;
  }
  JobSlot& slotOf(JobKind k) { return slot(laneOf(k)); }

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
    for (const JobSlot* s : {&copy, &archive, &open})
      if (s->job) s->job->cancel.Cancel();
  }
};

}  // namespace ui
