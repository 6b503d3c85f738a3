// The keys of the operation dialogs, and what a confirmation starts.
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/ops.h"
#include "ui/dialogs/texts.h"
#include "ui/model.h"

namespace ui {

namespace {
// Only the two totals are shown; this feeds the log line of a local copy or move.
std::string statsText(const vfs::TransferStats& s) {
  return core::Format("{FilesTotal:%d BytesTotal:%d}", s.FilesTotal, s.BytesTotal);
}
}  // namespace

// Busy refusals set holdStatus alongside the status text, so both are set together here.
void Model::refuseBusy(const std::string& text) {
  status = text;
  jobs.holdStatus = true;
}

// Returns true, after reporting the kind's busy text, when the slot for k already holds a job.
// Callers here return early on true instead of starting another job in that slot.
bool Model::laneBusy(JobKind k) {
  if (!jobs.slotOf(k).job) return false;
  refuseBusy(std::string(jobWords(k).busy));
  return true;
}

// Serves both the mkdir and rename dialogs, and tells them apart by modalKind(), not by d. Dismiss
// closes the dialog, keys without Accept edit the text, and Accept checks the name and returns a
// command whose opMsg carries the result back.
Cmd Model::handleInputKey(InputDialog& d, Actions act, const tui::KeyMsg& raw) {
  const int kind = static_cast<int>(modalKind());
  if (act.has(Action::Dismiss)) {
    core::Log("[MODAL] %d — cancelled (Esc)", kind);
    closeModal();
    status = "Cancelled";
    return Cmd();
  }
  if (!act.has(Action::Accept)) {
    d.input.Update(raw);  // "q", "n", "y" are letters of the name here
    return Cmd();
  }
  // Because of the trim, a name of only spaces such as "   " counts as empty, and the dialog stays
  // open with a status message.
  const std::string name(core::TrimSpace(d.input.Value()));
  const bool mkdir = modalKind() == ModalKind::Mkdir;
  if (name.empty()) {
    status = mkdir ? "Directory name must not be empty" : "Name must not be empty";
    return Cmd();
  }
  // The dialog stays open until the result arrives.
  if (mkdir) {
    const std::string dir = activePane().Path;
    core::Log("[MODAL] Mkdir confirmed — path=%s name=%s", dir, name);
    if (activePane().InRemote()) return remoteMkdirCmd(dir, name);
    if (remoteSide(activePane())) return refuseRemote("Creating directories");
    return Cmd::Func([dir, name]() -> Msg {
      auto r = vfs::MakeDir(dir, name);
      // On failure the target field holds the intended path dir/name, so the result can still name
      // it. On success it holds the path MakeDir returned.
      if (!r) return opMsg{FileOp::Mkdir, "", core::path::Join(dir, name), r.error()};
      return opMsg{FileOp::Mkdir, "", *r, std::nullopt};
    });
  }
  auto e = activePane().Selected();
  // The dialog stored only text, not the entry, so whatever is selected at Accept is renamed; the
  // ".." row is refused here as well.
  if (!e || e->IsParent) {
    closeModal();
    status = "No entry selected";
    return Cmd();
  }
  if (activePane().InRemote()) return remoteRenameCmd(e->Path, name);
  if (remoteSide(activePane())) return refuseRemote("Renaming");
  core::Log("[MODAL] Rename confirmed — src=%s new=%s", e->Path, name);
  // The path is captured by value, so the command does not depend on the pane's selection when it
  // runs.
  return Cmd::Func([src = e->Path, name]() -> Msg {
    auto r = vfs::RenamePath(src, name);
    if (!r) return opMsg{FileOp::Rename, src, "", r.error()};
    return opMsg{FileOp::Rename, src, *r, std::nullopt};
  });
}

// Cancel, Close or No close the dialog, and Confirm hands the request to confirmPending.
// DeleteMode flips a local delete between permanent and trash and rewrites the title and note. Any
// other action leaves the dialog as it is.
Cmd Model::handleConfirmKey(ConfirmDialog& d, Actions act) {
  if (act.has(Action::Cancel) || act.has(Action::Close) || act.has(Action::No)) {
    core::Log("[MODAL] Confirm — cancelled (Esc)");
    closeModal();
    status = "Cancelled";
    return Cmd();
  }
  if (act.has(Action::Confirm)) {
    if (!d.pending) {
      closeModal();
      status = "Nothing to confirm";
      return Cmd();
    }
    // Copied out first so the request and mode survive closing the dialog that holds them.
    const PendingOperation op = *d.pending;
    const std::string deleteKind = d.deleteKind;
    closeModal();  // before the work starts: a job opens its own dialog
    return confirmPending(op, deleteKind);
  }
  // Only a local delete can switch mode, since a request with srcRemote keeps its single confirm
  // note. Successive presses go "permanent", "trash", "permanent".
  if (act.has(Action::DeleteMode) && d.pending &&
      (d.pending->kind == FileOp::Trash || d.pending->kind == FileOp::PermanentDelete) && !d.pending->srcRemote) {
    d.deleteKind = d.deleteKind == "permanent" ? "trash" : "permanent";
    d.title = deleteDialogTitle(d.deleteKind, d.pending->sourcePaths.size());
    d.note = deleteNote(d.deleteKind);
  }
  return Cmd();
}

// Dispatches on op.kind: copy or move, quit, host delete, remote delete, local delete, then
// extraction. Order matters: srcRemote is tested before the local delete branch, so a remote Trash
// request goes to startRemoteDeleteCmd whatever deleteKind says.
Cmd Model::confirmPending(const PendingOperation& op, const std::string& deleteKind) {
  const bool remote = op.srcRemote || op.dstRemote;
  if (op.kind == FileOp::Copy || op.kind == FileOp::Move) {
    // jobKindOf picks the slot; if a job is running there, the refusal stays in status and nothing
    // starts.
    if (laneBusy(jobKindOf(op.kind))) return Cmd();
    if (remote) {
      core::Log("[MODAL] Confirm — remote %s sources=%d targetDir=%s srcRemote=%v dstRemote=%v",
                operationVerb(op.kind), op.sourcePaths.size(), op.targetDir, op.srcRemote, op.dstRemote);
      return startRemoteCopyJob(op);
    }
    core::Log("[MODAL] Confirm — local %s sources=%d targetDir=%s overwrite=%v stats=%s", operationVerb(op.kind),
              op.sourcePaths.size(), op.targetDir, op.overwrite, statsText(op.stats));
    return startCopyJob(jobKindOf(op.kind), op.sourcePaths, op.targetDir, op.overwrite, op.stats);
  }
  if (op.kind == FileOp::Quit) return quitNow();
  if (op.kind == FileOp::HostDelete) {
    core::Log("[MODAL] Confirm — SSH host delete: %q", op.sourcePaths.empty() ? "" : op.sourcePaths.front());
    return op.sourcePaths.empty() ? Cmd() : executeSSHHostDelete(op.sourcePaths.front());
  }
  if (op.srcRemote) {
    core::Log("[MODAL] Confirm — remote delete sources=%d", op.sourcePaths.size());
    return startRemoteDeleteCmd(op);
  }
  if (op.kind == FileOp::Trash || op.kind == FileOp::PermanentDelete) {
    // The mode is decided by deleteKind, not op.kind. The delete requests built in requests.cpp
    // carry FileOp::Trash in both modes.
    const FileOp effective = deleteKind == "trash" ? FileOp::Trash : FileOp::PermanentDelete;
    if (laneBusy(jobKindOf(effective))) return Cmd();
    core::Log("[MODAL] Confirm — local %s sources=%d", operationVerb(effective), op.sourcePaths.size());
    return startDeleteJob(jobKindOf(effective), op.sourcePaths);
  }
  if (op.kind == FileOp::Extract) {
    if (laneBusy(JobKind::Extract)) return Cmd();
    core::Log("[MODAL] Confirm — extract archive source=%s target=%s", op.sourcePaths.front(), op.targetDir);
    return startExtractJob(op.sourcePaths.front(), op.targetDir);
  }
  status = "Nothing to confirm";
  return Cmd();
}

// The lane check comes after closeModal, so a busy lane closes the dialog and leaves the refusal
// in status.
Cmd Model::handleArchiveConfirmKey(ArchiveDialog& d, Actions act) {
  if (act.has(Action::Cancel) || act.has(Action::Close) || act.has(Action::No)) {
    core::Log("[MODAL] Archive — cancelled (Esc)");
    closeModal();
    status = "Cancelled";
    return Cmd();
  }
  if (act.has(Action::Confirm)) {
    if (!d.pending) {
      closeModal();
      status = "Nothing to confirm";
      return Cmd();
    }
    const PendingOperation op = *d.pending;
    const std::string format = d.format;
    closeModal();
    if (laneBusy(JobKind::Archive)) return Cmd();
    core::Log("[MODAL] Archive confirmed — sources=%d targetDir=%s format=%s", op.sourcePaths.size(), op.targetDir,
              format);
    return startArchiveJob(op.sourcePaths, op.targetDir, format, op.stats.FilesTotal, op.stats.BytesTotal);
  }
  if (act.has(Action::ArchiveFormat)) {
    // Cycles zip, tar, tar.gz, then back to zip; any other value also returns to zip. The note
    // switches to the "F/f" hint.
    d.format = d.format == "zip" ? "tar" : d.format == "tar" ? "tar.gz" : "zip";
    d.note = archiveDialogNote(d.format, true);
  }
  return Cmd();
}

// Looks up the lane's job at every key. Background marks the job and closes the dialog.
// ProgressCancel signals the job's cancel and keeps the dialog open, or just closes it when no job
// is there.
Cmd Model::handleProgressKey(const ProgressDialog& d, Actions act) {
  std::optional<Job>& job = jobs.slot(d.lane).job;
  if (act.has(Action::Background)) {
    if (job) {
      job->background = true;
      status = std::string(jobWords(job->kind).background);
      core::Log("[MODAL] Progress — background requested (job=%d kind=%s)", job->id, jobWords(job->kind).name);
    }
    closeModal();
    return Cmd();
  }
  if (act.has(Action::ProgressCancel)) {
    if (!job) {
      closeModal();
      return Cmd();
    }
    job->cancel.Cancel();
    core::Log("[MODAL] Progress — cancel requested (job=%d kind=%s)", job->id, jobWords(job->kind).name);
    status = std::string(jobWords(job->kind).cancelling);
  }
  return Cmd();  // Esc does nothing here: the job goes on
}

}  // namespace ui
