// Opening an archive in a pane: the tree is extracted in the background, the
// pane shows it when that ends, and Esc stops it.
#include "core/format.h"
#include "core/log.h"
#include "ui/jobs/workers.h"
#include "ui/model.h"

namespace ui {

Cmd Model::startArchiveOpenJob(const vfs::Entry& e) {
  if (const auto& running = jobs.open.job) {
    status = "Opening " + running->name + "... (Esc to stop)";
    return Cmd();
  }
  BrowserPane& p = activePane();
  // Recorded before extracting, so even a failed opening can be stepped back from.
  p.PushHistory(p.Path);
  Job j;
  j.kind = JobKind::Open;
  j.target = e.Path;
  j.paneID = p.ID;
  j.parentPath = p.Path;
  j.name = e.DisplayName();
  status = "Opening " + j.name + "...";
  return startJob(std::move(j), runArchiveOpenJob);
}

bool Model::cancelArchiveOpen() {
  if (!jobs.open.job) return false;
  const Job& j = *jobs.open.job;
  j.cancel.Cancel();
  core::Log("[KEY] Esc — stop opening archive (job=%d)", j.id);
  status = "Opening " + j.name + " cancelling...";
  return true;
}

Cmd Model::endArchiveOpen(const Job& job, const jobDoneMsg& m) {
  if (m.err) {
    core::Log("[ERROR] open ended: job=%d archive=%s err=%v", m.jobID, job.target, *m.err);
    status = core::IsCancelled(*m.err) ? "Opening " + job.name + " cancelled" : m.err->Message();
    return Cmd();
  }
  BrowserPane& p = paneByID(job.paneID);
  if (p.Path != job.parentPath || p.InRemote()) {
    // The pane went elsewhere meanwhile; it is not pulled back.
    core::Log("[SKIP] open ended: pane=%s moved to %s", paneName(job.paneID), p.Path);
    vfs::removeAll(m.made, true);
    status = "Opening " + job.name + " dropped: the pane moved on";
    return Cmd();
  }
  if (auto st = mountArchive(p, job.target, m.made); !st) {
    status = st.error().Message();
    return Cmd();
  }
  return loadPreviewCmd();
}

}  // namespace ui
