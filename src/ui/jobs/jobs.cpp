// Starting jobs: a record with a new id, the progress dialog, and the worker
// started beside the first wait on its queue.
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "fs/archive.h"
#include "ui/jobs/workers.h"
#include "ui/model.h"

namespace ui {

// Numbers the job within its lane's slot, fills in a default current path, stamps its start, logs
// it and opens a progress dialog for every lane but Open. It then stores the record in the slot
// and returns two commands together: the worker spawned on its own thread, and a wait on the
// slot's queue.
Cmd Model::startJob(Job j, JobWork work) {
  JobSlot& slot = jobs.slotOf(j.kind);
  // Ids count per lane slot and are pre-incremented, so the first job in a lane gets 1 and never
  // the record's default 0. Archive, Extract, Trash and Delete share one slot, so their ids run on
  // together, e.g. archive 1, then delete 2.
  j.id = ++slot.lastID;
  // Until the worker reports a path, the first source is shown, e.g. sources {"/a/x", "/a/y"} show
  // "/a/x".
  if (j.progress.CurrentPath.empty() && !j.sourcePaths.empty()) j.progress.CurrentPath = j.sourcePaths.front();
  j.startedAt = JobClock::now();
  const JobWords& words = jobWords(j.kind);
  core::Log("[JOB] %s started: job=%d kind=%d sources=%d target=%s", words.name, j.id, j.kind, j.sourcePaths.size(),
            j.target);
  // Open-lane jobs get no dialog or started status here; startArchiveOpenJob has already set its
  // own status.
  if (laneOf(j.kind) != JobLane::Open) {
    dialog = ProgressDialog{laneOf(j.kind)};
    status = std::string(words.started);
  }
  // The worker gets the record as it starts; the model's copy takes the progress.
  Job started = j;
  // The token must be taken before the record is moved into the slot, because after the move
  // `j.cancel` no longer holds its source. The copy in `started` keeps the same shared source, so
  // cancelling the slot's record reaches the worker.
  core::CancelToken token = j.cancel.Token();
  slot.job = std::move(j);
  // A copy of the shared queue pointer, so the worker lambda and the wait command each keep the
  // queue alive on their own.
  auto q = slot.queue;
  return Cmd::Batch({Cmd::Spawn([started = std::move(started), work = std::move(work), token, q] { work(started, token, *q); }),
                     waitJobQueueCmd(q)});
}

// Totals come from the counts made for the confirmation question; the stage text stays until the
// worker names another.
Job newTransferJob(JobKind kind, std::vector<std::string> sources, std::string targetDir,
                          vfs::TransferStats stats) {
  Job j;
  j.kind = kind;
  j.sourcePaths = std::move(sources);
  j.target = std::move(targetDir);
  j.progress.FilesTotal = stats.FilesTotal;
  j.progress.BytesTotal = stats.BytesTotal;
  j.progress.Stage = "Counting files...";
  return j;
}

Cmd Model::startCopyJob(JobKind kind, std::vector<std::string> sources, std::string targetDir, bool overwrite,
                        vfs::TransferStats stats) {
  Job j = newTransferJob(kind, std::move(sources), std::move(targetDir), stats);
  j.overwrite = overwrite;
  return startJob(std::move(j), runCopyJob);
}

Cmd Model::startArchiveJob(std::vector<std::string> sources, std::string targetDir, const std::string& format,
                           int64_t filesTotal, int64_t bytesTotal) {
  // With no sources, no job starts and no id is used; only the status changes.
  if (sources.empty()) {
    status = "Nothing to archive";
    return Cmd();
  }
  const std::string target = core::path::Join(targetDir, vfs::ArchiveName(sources, format));
  // An archive of the same name is not replaced behind the user's back.
  if (auto exists = vfs::PathExists(target); !exists || *exists) {
    // An existing target becomes an overwrite error, and a failed existence check passes its own
    // error on. Either way no job is started.
    core::Error e = exists ? vfs::ErrOverwrite(target) : exists.error();
    core::Log("[SKIP] Archive: %v", e);
    status = "Archiving failed: " + e.Message();
    return Cmd();
  }
  Job j;
  j.kind = JobKind::Archive;
  j.sourcePaths = std::move(sources);
  j.target = target;
  j.progress.FilesTotal = filesTotal;
  j.progress.BytesTotal = bytesTotal;
  return startJob(std::move(j), runArchiveJob);
}

Cmd Model::startExtractJob(std::string source, std::string targetDir) {
  Job j;
  j.kind = JobKind::Extract;
  // An extraction always has exactly one source, the archive itself.
  j.sourcePaths = {std::move(source)};
  j.target = std::move(targetDir);
  return startJob(std::move(j), runExtractJob);
}

Cmd Model::startDeleteJob(JobKind kind, std::vector<std::string> sources) {
  Job j;
  j.kind = kind;
  // The count is taken before `sources` is moved from on the next line; the other order would read
  // a moved-from vector.
  j.progress.FilesTotal = static_cast<int64_t>(sources.size());
  j.sourcePaths = std::move(sources);
  return startJob(std::move(j), runDeleteJob);
}

}  // namespace ui
