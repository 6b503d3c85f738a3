// Opening an archive in a pane: the tree is extracted in the background, the
// pane shows it when that ends, and Esc stops it.
#include "core/format.h"
#include "core/log.h"
#include "ui/jobs/workers.h"
#include "ui/model.h"

namespace ui {

namespace {
std::string openingProgress(const vfs::CopyProgress& p) {
  if (p.TotalsKnown && p.FilesTotal > 0) return core::Format("%d/%d files", p.FilesDone, p.FilesTotal);
  return core::Format("%d files", p.FilesDone);
}
}  // namespace

Cmd Model::startArchiveOpenJob(const vfs::Entry& e) {
  if (jobs.open) {
    status = "Opening " + jobs.open->name + "... (Esc to stop)";
    return Cmd();
  }
  BrowserPane& p = activePane();
  // Recorded before extracting, so even a failed opening can be stepped back from.
  p.PushHistory(p.Path);
  archiveOpenJobState j;
  j.id = ++jobs.nextOpenJob;
  j.paneID = p.ID;
  j.parentPath = p.Path;
  j.archivePath = e.Path;
  j.name = e.DisplayName();
  core::Log("[ACTION] Open archive: job=%d pane=%s archive=%s", j.id, paneName(p.ID), e.Path);
  status = "Opening " + j.name + "...";
  const int id = j.id;
  core::CancelToken token = j.cancel.Token();
  auto q = jobs.openQueue;
  jobs.open = std::move(j);
  return Cmd::Batch(
      {Cmd::Spawn([id, path = e.Path, token, q] { runArchiveOpenJob(id, path, token, *q); }), waitJobQueueCmd(q)});
}

bool Model::cancelArchiveOpen() {
  if (!jobs.open) return false;
  jobs.open->cancel.Cancel();
  core::Log("[KEY] Esc — stop opening archive (job=%d)", jobs.open->id);
  status = "Opening " + jobs.open->name + " cancelling...";
  return true;
}

Cmd Model::handleArchiveOpenProgress(const archiveOpenProgressMsg& m) {
  if (!jobs.open || jobs.open->id != m.jobID) return Cmd();
  jobs.open->progress = m.progress;
  if (!jobs.open->cancel.source->Cancelled())
    status = core::Format("Opening %s... %s", jobs.open->name, openingProgress(m.progress));
  return waitJobQueueCmd(jobs.openQueue);
}

Cmd Model::handleArchiveOpenDone(const archiveOpenDoneMsg& m) {
  if (!jobs.open || jobs.open->id != m.jobID) {
    if (!m.dir.empty()) vfs::removeAll(m.dir, true);  // nobody is left to show it
    return Cmd();
  }
  const archiveOpenJobState job = std::move(*jobs.open);
  jobs.open.reset();
  if (m.err) {
    core::Log("[ERROR] archiveOpenDoneMsg: job=%d archive=%s err=%v", m.jobID, job.archivePath, *m.err);
    status = core::IsCancelled(*m.err) ? "Opening " + job.name + " cancelled" : m.err->Message();
    return Cmd();
  }
  BrowserPane& p = paneByID(job.paneID);
  if (p.Path != job.parentPath || p.InRemote()) {
    // The pane went elsewhere meanwhile; it is not pulled back.
    core::Log("[SKIP] archiveOpenDoneMsg: pane=%s moved to %s", paneName(job.paneID), p.Path);
    vfs::removeAll(m.dir, true);
    status = "Opening " + job.name + " dropped: the pane moved on";
    return Cmd();
  }
  if (auto st = mountArchive(p, job.archivePath, m.dir); !st) {
    status = st.error().Message();
    return Cmd();
  }
  return loadPreviewCmd();
}

}  // namespace ui
