// Starting jobs: a record with a new id, the progress dialog, and the worker
// started beside the first wait on its queue.
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "fs/archive.h"
#include "ui/jobs/labels.h"
#include "ui/jobs/workers.h"
#include "ui/model.h"

namespace ui {

Cmd Model::waitCopyProgressCmd() const { return waitJobQueueCmd(jobs.copyQueue); }
Cmd Model::waitArchiveProgressCmd() const { return waitJobQueueCmd(jobs.archiveQueue); }

Cmd Model::startCopyJob(int kind, std::vector<std::string> sources, std::string targetDir, bool overwrite,
                        vfs::TransferStats stats) {
  copyJobState j;
  j.id = ++jobs.nextCopyJob;
  j.kind = kind;
  j.sourcePaths = sources;
  j.targetDir = targetDir;
  j.progress.FilesTotal = stats.FilesTotal;
  j.progress.BytesTotal = stats.BytesTotal;
  j.progress.CurrentPath = sources.empty() ? "" : sources.front();
  j.progress.Stage = "Counting files...";
  j.overwrite = overwrite;
  j.startedAt = JobClock::now();
  core::Log("[JOB] copy started: job=%d kind=%d sources=%d targetDir=%s", j.id, kind, sources.size(), targetDir);
  CopyJobSpec spec{j.id, kind, std::move(sources), std::move(targetDir), overwrite};
  core::CancelToken token = j.cancel.Token();
  jobs.copy = std::move(j);
  dialog = CopyProgressDialog{};
  status = titleCase(operationVerb(kind)) + " started";
  auto q = jobs.copyQueue;
  return Cmd::Batch({Cmd::Spawn([spec, token, q] { runCopyJob(spec, token, *q); }), waitCopyProgressCmd()});
}

namespace {
archiveJobState newArchiveJob(int id, std::string kind, std::vector<std::string> sources, std::string targetPath) {
  archiveJobState j;
  j.id = id;
  j.kind = std::move(kind);
  j.progress.CurrentPath = sources.empty() ? "" : sources.front();
  j.sourcePaths = std::move(sources);
  j.targetPath = std::move(targetPath);
  j.startedAt = JobClock::now();
  return j;
}
}  // namespace

Cmd Model::startArchiveJob(std::vector<std::string> sources, std::string targetDir, const std::string& format,
                           int64_t filesTotal, int64_t bytesTotal) {
  if (sources.empty()) {
    status = "Nothing to archive";
    return Cmd();
  }
  const std::string target = core::path::Join(targetDir, vfs::ArchiveName(sources, format));
  // An archive of the same name is not replaced behind the user's back.
  if (auto exists = vfs::PathExists(target); !exists || *exists) {
    core::Error e = exists ? vfs::ErrOverwrite(target) : exists.error();
    core::Log("[SKIP] Archive: %v", e);
    status = "Archiving failed: " + e.Message();
    return Cmd();
  }
  archiveJobState j = newArchiveJob(++jobs.nextArchiveJob, "archive", sources, target);
  j.progress.FilesTotal = filesTotal;
  j.progress.BytesTotal = bytesTotal;
  core::Log("[JOB] archive started: job=%d sources=%d target=%s", j.id, sources.size(), target);
  const int id = j.id;
  core::CancelToken token = j.cancel.Token();
  jobs.archive = std::move(j);
  dialog = ArchiveProgressDialog{};
  status = "Archiving started";
  auto q = jobs.archiveQueue;
  return Cmd::Batch({Cmd::Spawn([id, sources = std::move(sources), target, token, q] {
                       runArchiveJob(id, sources, target, token, *q);
                     }),
                     waitArchiveProgressCmd()});
}

Cmd Model::startExtractJob(std::string source, std::string targetDir) {
  archiveJobState j = newArchiveJob(++jobs.nextArchiveJob, "extract", {source}, targetDir);
  core::Log("[JOB] extract started: job=%d source=%s target=%s", j.id, source, targetDir);
  const int id = j.id;
  core::CancelToken token = j.cancel.Token();
  jobs.archive = std::move(j);
  dialog = ArchiveProgressDialog{};
  status = "Extracting started";
  auto q = jobs.archiveQueue;
  return Cmd::Batch({Cmd::Spawn([id, source = std::move(source), targetDir = std::move(targetDir), token, q] {
                       runExtractJob(id, source, targetDir, token, *q);
                     }),
                     waitArchiveProgressCmd()});
}

Cmd Model::startDeleteJob(int kind, std::vector<std::string> sources) {
  archiveJobState j = newArchiveJob(++jobs.nextArchiveJob, "delete", sources, "");
  j.progress.FilesTotal = static_cast<int64_t>(sources.size());
  core::Log("[JOB] delete started: job=%d kind=%d sources=%d", j.id, kind, sources.size());
  const int id = j.id;
  core::CancelToken token = j.cancel.Token();
  jobs.archive = std::move(j);
  dialog = ArchiveProgressDialog{};
  status = std::string(kind == fileop::PermanentDelete ? "Deleting" : "Moving to trash") + " started";
  auto q = jobs.archiveQueue;
  return Cmd::Batch({Cmd::Spawn([id, kind, sources = std::move(sources), token, q] {
                       runDeleteJob(id, kind, sources, token, *q);
                     }),
                     waitArchiveProgressCmd()});
}

}  // namespace ui
