// Progress and ends of jobs, and the results of single operations: the
// status, reloaded panes, and a notice for jobs that ran in the background.
#include <algorithm>
#include <filesystem>
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/ops.h"
#include "ui/draw/textcut.h"
#include "ui/jobs/labels.h"
#include "ui/model.h"

namespace ui {

namespace {
// The tick carries the notice's id, so the resulting message names the notice it was meant to
// close.
Cmd dismissNoticeCmd(int notice, std::chrono::milliseconds delay) {
  return Cmd::Tick(delay, [notice]() -> Msg { return dismissNoticeMsg{notice}; });
}

// "12 files", or "12/40 files" once the total is known.
std::string openingProgress(const vfs::CopyProgress& p) {
  // Shows the total only once it is known and non-zero: 12 done of 40 gives "12/40 files",
  // otherwise "12 files".
  if (p.TotalsKnown && p.FilesTotal > 0) return core::Format("%d/%d files", p.FilesDone, p.FilesTotal);
  return core::Format("%d files", p.FilesDone);
}

bool isDir(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// The pane showing dir, the passive one first.
BrowserPane* paneShowing(Panes& panes, const std::string& dir) {
  // Remote panes never match, and paths are compared after Clean. When both panes show dir, the
  // passive one is returned.
  for (BrowserPane* p : {&panes.passivePane(), &panes.activePane()})
    if (!p->InRemote() && core::path::Clean(p->Path) == core::path::Clean(dir)) return p;
  return nullptr;
}
using AfterReload = std::function<void(Model&, BrowserPane&)>;

// When the cursor entry of pane p is among what a job takes away, the cursor
// goes to the entry that takes its row (the next one that stays, else the one
// before it) rather than to the top.
AfterReload keepRowAfter(const BrowserPane& p, const std::vector<std::string>& sources) {
  auto cur = p.Selected();
  // An empty callback results when nothing is selected, when the cursor is on the parent entry, or
  // when the cursor entry is not among the sources.
  if (!cur || cur->IsParent) return {};
  std::set<std::string, std::less<>> gone;
  const std::string dir = core::path::Clean(p.Path);
  for (const auto& s : sources)
    if (core::path::Clean(core::path::Dir(s)) == dir) gone.insert(core::path::Base(s));
  if (!gone.contains(cur->Name)) return {};
  std::vector<std::string> next;  // in the order they are tried
  // Example: entries a, b, c, d with the cursor on b and sources b and c give next = [d, a], so d
  // is tried before a.
  for (int i = p.Cursor + 1; i < p.Count(); ++i)
    if (!gone.contains(p.Entries.Name(i))) {
      next.emplace_back(p.Entries.Name(i));
      break;
    }
  for (int i = p.Cursor - 1; i >= 0; --i)
    if (!gone.contains(p.Entries.Name(i))) {
      next.emplace_back(p.Entries.Name(i));
      break;
    }
  // The captured id and path confine the callback to the same pane still at the same directory. If
  // the old cursor name is still listed, for instance after a failed or cancelled move, nothing
  // changes.
  return [id = p.ID, path = p.Path, name = core::ToLower(cur->Name), next, offset = p.Offset](Model&,
                                                                                             BrowserPane& t) {
    if (t.ID != id || t.Path != path || findByMatchKey(t.Entries, name) >= 0) return;  // it stayed
    for (const auto& n : next) {
      int idx = findByMatchKey(t.Entries, core::ToLower(n));
      if (idx < 0) continue;
      t.Cursor = idx;
      // The earlier scroll offset is kept unless the new cursor row would lie above it.
      t.Offset = std::min(offset, idx);
      return;
    }
  };
}

// Either callback may be empty; a runs before b, so b's cursor placement wins when both move it.
AfterReload both(AfterReload a, AfterReload b) {
  if (!a) return b;
  if (!b) return a;
  return [a, b](Model& m, BrowserPane& p) {
    a(m, p);
    b(m, p);
  };
}

}  // namespace

void Model::openNotice(std::string title, std::string body, std::string note) {
  dialog = NoticeDialog{std::move(title), std::move(body), std::move(note), ++jobs.nextNotice};
}

// Re-lists both panes after a job. preserve names the entry to keep the cursor on, and after runs
// on each reloaded pane.
void Model::reloadPanesAfterJob(const std::string& preserve, std::function<void(Model&, BrowserPane&)> after) {
  for (PaneID id : {PaneID::Left, PaneID::Right}) {
    BrowserPane& p = paneByID(id);
    if (p.InRemote()) {
      listPane(id, preserve, quietReload(after));  // a failure leaves the job's status
      continue;
    }
    if (p.Path.starts_with("ssh://")) continue;  // the host list has nothing to re-read
    std::string keep = preserve;
    if (!p.InArchive() && !isDir(p.Path)) {
      // The job took this directory away: the nearest parent that is left.
      std::string path = p.Path;
      // Walks up to the nearest existing directory, stopping at the root where Dir returns its
      // input. Example: a pane at /a/b/c after /a/b was removed ends at /a with keep "b".
      while (!isDir(path) && core::path::Dir(path) != path) {
        keep = core::path::Base(path);
        path = core::path::Dir(path);
      }
      core::Log("[PANEL] pane=%s path=%s is gone, showing %s", paneName(id), p.Path, path);
      p.Path = path;
      p.Cursor = p.Offset = 0;
    }
    listPane(id, keep, quietReload(after));
  }
}

Cmd Model::handleJobProgress(const jobProgressMsg& m) {
  JobSlot& slot = jobs.slotOf(m.kind);
  // Progress from a job that is no longer the slot's current one is dropped.
  if (!slot.job || slot.job->id != m.jobID) return Cmd();
  Job& j = *slot.job;
  j.progress = m.progress;
  const JobLane lane = laneOf(j.kind);
  if (lane == JobLane::Open) {
    // Once cancellation was requested, the opening status is no longer overwritten.
    if (!j.cancel.source->Cancelled()) status = core::Format("Opening %s... %s", j.name, openingProgress(j.progress));
  } else if (j.background && !jobs.holdStatus) {
    status = lane == JobLane::Transfer ? formatCopyStatus(j.kind, j.progress) : formatArchiveStatus(j.progress);
  }
  core::Log("[PROGRESS] %s: job=%d kind=%d file=%s files=%d/%d bytes=%d/%d", jobWords(j.kind).name, j.id, j.kind,
            m.progress.CurrentPath, m.progress.FilesDone, m.progress.FilesTotal, m.progress.BytesDone,
            m.progress.BytesTotal);
  // The slot's queue is waited on again, so its next message is read.
  return waitJobQueueCmd(slot.queue);
}

Cmd Model::handleJobDone(const jobDoneMsg& m) {
  JobSlot& slot = jobs.slotOf(m.kind);
  if (!slot.job || slot.job->id != m.jobID) {
    // The job is stale, so the directory it made is removed here.
    if (m.kind == JobKind::Open && !m.made.empty()) vfs::removeAll(m.made, true);  // nobody is left to show it
    return Cmd();
  }
  // The job is moved out and the slot cleared before the lane handlers run.
  const Job job = std::move(*slot.job);
  slot.job.reset();
  const JobLane lane = laneOf(job.kind);
  const auto* shown = std::get_if<ProgressDialog>(&dialog);
  // Only a progress dialog of this job's lane is closed.
  const bool progressOpen = shown && shown->lane == lane;
  switch (lane) {
    case JobLane::Transfer: return endTransfer(job, m, progressOpen);
    case JobLane::Archive: return endArchiveLane(job, m, progressOpen);
    case JobLane::Open: return endArchiveOpen(job, m);
  }
  return Cmd();
}

Cmd Model::endTransfer(const Job& job, const jobDoneMsg& m, bool progressOpen) {
  const JobWords& words = jobWords(job.kind);
  const std::string verb(words.what);
  const std::string preserve = selectedName(activePane());
  // The cursor row is captured from the active pane before any reload, and only for moves, since
  // only moves take entries away.
  const AfterReload keepRow = job.kind == JobKind::Move ? keepRowAfter(activePane(), job.sourcePaths) : AfterReload();
  if (m.err) {
    core::Log("[ERROR] copy ended: job=%d kind=%d err=%v targetDir=%s", m.jobID, job.kind, *m.err, job.target);
    reloadPanesAfterJob(preserve, keepRow);
    status = core::IsCancelled(*m.err) ? verb + " cancelled" : core::Format("%s failed: %v", verb, *m.err);
    if (progressOpen) closeProgress();
    return loadPreviewCmd();
  }
  core::Log("[DONE] copy ended: job=%d kind=%d targetDir=%s sources=%d", m.jobID, job.kind, job.target,
            job.sourcePaths.size());
  const int64_t n = static_cast<int64_t>(job.sourcePaths.size());
  status = core::Format("%s %s to %s", words.done, entriesText(n), job.target);
  if (m.skipped > 0) status += " with " + skippedText(m.skipped, m.firstSkipped);
  std::function<void(Model&, BrowserPane&)> place;
  // With nothing made, place stays empty and both() returns keepRow alone.
  if (!m.made.empty()) {
    // The cursor of the pane showing the target lands on what was made.
    place = [dir = core::path::Clean(job.target), name = core::ToLower(core::path::Base(m.made))](Model& md,
                                                                                               BrowserPane& t) {
      // Only the pane that paneShowing returns for the target is moved, so when both panes show
      // it, only the passive one gets the cursor.
      if (t.InRemote() || core::path::Clean(t.Path) != dir || paneShowing(md.panes, dir) != &t) return;
      int idx = findByMatchKey(t.Entries, name);
      if (idx >= 0) {
        t.Cursor = idx;
        if (t.Offset > idx) t.Offset = idx;
      }
    };
  }
  reloadPanesAfterJob(preserve, both(place, keepRow));
  // Marks are cleared only on success; the error path above keeps them.
  activePane().ClearMarks();
  if (progressOpen) closeProgress();
  Cmd preview = loadPreviewCmd();
  if (!job.background) return preview;
  const char* done = job.kind == JobKind::Move ? "moved" : "copied";
  const std::string what = n == 1 ? oneLine(core::path::Base(job.sourcePaths.front())) : entriesText(n);
  std::string body = core::Format("%s %s successfully.", what, done);
  if (m.skipped > 0) body += "\n" + skippedText(m.skipped, m.firstSkipped);
  openNotice(verb + " complete", body, "");
  // The notice closes after one second; its id is read from the dialog that openNotice has just
  // set.
  return Cmd::Batch({preview, dismissNoticeCmd(std::get<NoticeDialog>(dialog).id, std::chrono::seconds(1))});
}

Cmd Model::endArchiveLane(const Job& job, const jobDoneMsg& m, bool progressOpen) {
  const JobWords& words = jobWords(job.kind);
  const bool deleting = job.kind == JobKind::Trash || job.kind == JobKind::Delete;
  const std::string preserve = selectedName(activePane());
  const AfterReload keepRow = deleting ? keepRowAfter(activePane(), job.sourcePaths) : AfterReload();
  if (m.err) {
    core::Log("[ERROR] %s ended: job=%d err=%v", words.name, m.jobID, *m.err);
    reloadPanesAfterJob(preserve, keepRow);
    const std::string what(words.what);
    status = core::IsCancelled(*m.err) ? what + " cancelled" : core::Format("%s failed: %v", what, *m.err);
    // A cancelled delete or trash reports how many of the total were removed instead.
    if (deleting && core::IsCancelled(*m.err))
      status = deleteCancelledText(m.removed, m.total, job.kind == JobKind::Trash);
    if (progressOpen) closeProgress();
    // The offer is made only when no other modal is open.
    if (job.kind == JobKind::Trash && vfs::IsNoTrash(*m.err) && modalKind() == ModalKind::None) {
      // What could not be trashed can still go for good: the delete dialog
      // asks again, in permanent mode, for what is left.
      status = m.err->Message();
      // removed is clamped to [0, sources], so the slice stays valid: 5 sources with 2 removed
      // offer the last 3 for permanent deletion.
      const size_t done = static_cast<size_t>(std::clamp<int64_t>(m.removed, 0, job.sourcePaths.size()));
      offerPermanentDelete({job.sourcePaths.begin() + static_cast<std::ptrdiff_t>(done), job.sourcePaths.end()},
                           m.err->Message());
    }
    return loadPreviewCmd();
  }
  const int64_t jobN = static_cast<int64_t>(job.sourcePaths.size());
  std::string title, body;
  if (job.kind == JobKind::Extract) {
    core::Log("[DONE] extract ended: job=%d targetDir=%s source=%s", m.jobID, job.target,
              job.sourcePaths.empty() ? "" : job.sourcePaths.front());
    status = "Extracted to " + job.target;
    body = "Archive extracted successfully.";
    if (m.skipped > 0) {
      status += " with " + skippedText(m.skipped, m.firstSkipped);
      body = "Archive extracted with " + skippedText(m.skipped, m.firstSkipped);
    }
    title = "Extraction complete";
    // Only the pane showing the target is re-listed, and only when it is not inside an archive; no
    // name is preserved.
    if (BrowserPane* t = paneShowing(panes, job.target); t && !t->InArchive()) listPane(t->ID, "", quietReload());
  } else if (deleting) {
    core::Log("[DONE] %s ended: job=%d sources=%d", words.name, m.jobID, jobN);
    const char* word = job.kind == JobKind::Delete ? "deleted" : "moved to trash";
    status = core::Format("%s %s", entriesText(jobN), word);
    title = "Delete complete";
    body = core::Format("%s %s.", entriesText(jobN), word);
    reloadPanesAfterJob(preserve, keepRow);
    activePane().ClearMarks();
  } else {
    core::Log("[DONE] archive ended: job=%d targetPath=%s sources=%d", m.jobID, job.target, jobN);
    status = core::Format("%s %s to %s", words.done, entriesText(jobN), job.target);
    title = "Archive complete";
    body = jobN == 1 ? oneLine(core::path::Base(job.sourcePaths.front())) + " archived successfully."
                     : core::Format("%s archived successfully.", entriesText(jobN));
    if (m.skipped > 0) {
      status += " with " + skippedText(m.skipped, m.firstSkipped);
      body += "\n" + skippedText(m.skipped, m.firstSkipped);
    }
    // Creating an archive removes no entries, so no cursor callback is passed.
    reloadPanesAfterJob(preserve);
    activePane().ClearMarks();
  }
  if (progressOpen) closeProgress();
  // These notices stay until Esc, unlike the transfer notice, which closes itself.
  if (job.background) openNotice(title, body, "Press Esc to close");
  return loadPreviewCmd();
}

Cmd Model::handleOp(const opMsg& m) {
  // busy is cleared on failure as well.
  busy = false;  // a remote delete set it
  if (m.err) {
    core::Log("[ERROR] opMsg failed: kind=%d sourcePath=%s err=%v", m.kind, m.sourcePath, *m.err);
    status = m.err->Message();  // the dialog stays open for another try
    return Cmd();
  }
  // A successful op of any other kind changes nothing here.
  if (m.kind != FileOp::PermanentDelete && m.kind != FileOp::Mkdir && m.kind != FileOp::Rename) return Cmd();
  closeModal();
  BrowserPane& ap = activePane();
  std::string keepActive = selectedName(ap);
  const std::string keepOther = selectedName(passivePane());
  if (m.kind == FileOp::PermanentDelete) {
    core::Log("[ACTION] opMsg: PermanentDelete done — sourcePath=%s", m.sourcePath);
    status = "Permanently deleted";
    ap.ClearMarks();
    // The cursor moves one row up before the reload, and keepActive is cleared so no name is
    // sought afterwards.
    if (ap.Cursor > 0) --ap.Cursor;
    keepActive.clear();
  } else if (m.kind == FileOp::Mkdir) {
    core::Log("[ACTION] opMsg: Mkdir done — targetPath=%s", m.targetPath);
    status = "Created " + m.targetPath;
    // "a/b" made inside the pane: the cursor goes to "a".
    auto rel = core::path::Rel(ap.Path, m.targetPath);
    // Example: pane /x with target /x/a/b gives rel "a/b" and the cursor name "a". A target
    // outside the pane, or a failed Rel, uses the target's base name.
    keepActive = rel && !rel->starts_with("..") ? core::Split(*rel, "/").front() : core::path::Base(m.targetPath);
  } else {
    core::Log("[ACTION] opMsg: Rename done — targetPath=%s", m.targetPath);
    status = "Renamed to " + core::path::Base(m.targetPath);
    if (!m.targetPath.empty()) keepActive = core::path::Base(m.targetPath);
  }
  for (BrowserPane* p : {&ap, &passivePane()}) {
    // The host list is skipped; remote panes are re-listed along with local ones.
    if (p->Path.starts_with("ssh://") && !p->InRemote()) continue;
    listPane(p->ID, p == &ap ? keepActive : keepOther, quietReload());
  }
  return loadPreviewCmd();
}

}  // namespace ui
