// The file-operation keys turned into requests: refusals, or a dialog that
// asks for confirmation (or a name).
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/archive.h"
#include "fs/copy.h"
#include "fs/entry.h"
#include "ui/dialogs/texts.h"
#include "ui/draw/textcut.h"
#include "ui/jobs/labels.h"
#include "ui/model.h"

namespace ui {

namespace {

// Every input here is 42 cells wide and focused, so typing goes straight into it. The limit caps
// its characters: 128 for mkdir, 255 for rename.
void setupInput(tui::TextInput& in, int limit) {
  in.SetCharLimit(limit);
  in.SetWidth(42);
  in.Focus();
}

}  // namespace

// The suffix returned for n is appended to "entr", giving the singular or plural word shown in
// texts.h.
std::string deleteDialogTitle(const std::string& deleteKind, size_t n) {
  const char* y = entrySuffix(static_cast<int64_t>(n));
  return deleteKind == "trash" ? core::Format("Move selected entr%s to trash?", y)
                               : core::Format("Permanently delete selected entr%s?", y);
}

// Puts the mode line and kConfirmNote on two lines, which renderDialogText splits at "\n".
std::string deleteNote(const std::string& deleteKind) {
  return core::Format("Mode: %s  (D/d to change)\n%s", deleteKind, kConfirmNote);
}

std::string archiveDialogNote(const std::string& format, bool changed) {
  return core::Format("Format: %s  (%s to change)\n%s", format, changed ? "F/f" : "f", kConfirmNote);
}

// Refuses transfers that touch archives or the host list, counts sources already present at the
// target, and opens a ConfirmDialog carrying the whole request. Nothing moves until confirmPending
// runs.
Cmd Model::handleTransfer(FileOp kind) {
  BrowserPane& src = activePane();
  BrowserPane& dst = passivePane();
  if (src.InArchive() && kind != FileOp::Copy) {
    core::Log("[SKIP] Transfer: archive read-only, kind=%d", kind);
    status = "Archive mode is read-only; only copy is allowed";
    return Cmd();
  }
  // Files put into an archive's extracted tree would never reach the archive.
  if (dst.InArchive()) {
    core::Log("[SKIP] Transfer: target is an archive, kind=%d", kind);
    status = "Archive mode is read-only; cannot " + operationVerb(kind) + " into an archive";
    return Cmd();
  }
  const std::vector<std::string> sources = operationSources();
  if (sources.empty()) {
    core::Log("[SKIP] Transfer: no sources, kind=%d", kind);
    status = "Nothing to " + operationVerb(kind);
    return Cmd();
  }
  const bool srcRemote = src.InRemote(), dstRemote = dst.InRemote();
  if ((remoteSide(src) && !srcRemote) || (remoteSide(dst) && !dstRemote)) {
    core::Log("[SKIP] Transfer: host list, kind=%d", kind);
    status = "Open a host before transferring files";
    return Cmd();
  }
  const std::string targetDir = dst.Path;
  core::Log("[ACTION] Transfer: kind=%d active=%s srcPath=%s dstPath=%s srcRemote=%v dstRemote=%v sources=%v", kind,
            paneName(panes.active), src.Path, targetDir, srcRemote, dstRemote, sources);
  int existing = 0;
  // Existence is checked only on a local target. With a remote target, existing stays 0, so
  // overwrite is false. Example: sources a.txt and b.txt with target/a.txt present give
  // existing=1.
  if (!dstRemote) {
    for (const auto& s : sources) {
      auto ok = vfs::PathExists(core::path::Join(targetDir, core::path::Base(s)));
      if (!ok) {
        core::Log("[ERROR] Transfer: path check failed: %s err=%v", s, ok.error());
        // A failed check aborts the request with its error message instead of guessing the
        // overwrite count.
        status = ok.error().Message();
        return Cmd();
      }
      if (*ok) ++existing;
    }
  }
  const bool remote = srcRemote || dstRemote;
  ConfirmDialog d;
  d.title = core::Format(remote ? "%s selected entry via SFTP?" : "%s selected entry?", titleCase(operationVerb(kind)));
  d.body = core::Format("Items: %d\nSource: %s\nTarget: %s", sources.size(), oneLine(src.Path), oneLine(targetDir));
  if (existing > 0) d.body += core::Format("\nOverwrite: %d existing target(s)", existing);
  if (remote) {
    d.body += "\n";
    if (srcRemote) d.body += "\nSource host: " + src.CurrentRemote()->HostName;
    if (dstRemote) d.body += "\nTarget host: " + dst.CurrentRemote()->HostName;
  }
  d.note = "confirm-actions";
  // The fields follow PendingOperation's order. Stats stay empty for transfers, and the two
  // clients are filled just after.
  d.pending = PendingOperation{kind, sources, targetDir, existing > 0, existing, {}, srcRemote, dstRemote, {}, {}};
  // The shared_ptrs keep each connection alive while the dialog waits.
  if (srcRemote) d.pending->srcClient = src.CurrentRemote()->Client;
  if (dstRemote) d.pending->dstClient = dst.CurrentRemote()->Client;
  dialog = std::move(d);
  return Cmd();
}

Cmd Model::handleDelete() {
  BrowserPane& p = activePane();
  if (p.InArchive()) {
    core::Log("[SKIP] Delete: archive read-only");
    status = "Archive mode is read-only; delete is disabled";
    return Cmd();
  }
  // On the host list, delete removes a saved host and goes to handleSSHHostDelete.
  if (p.Path == "ssh://") return handleSSHHostDelete();
  const std::vector<std::string> sources = operationSources();
  if (sources.empty()) {
    core::Log("[SKIP] Delete: no sources");
    status = "Nothing to delete";
    return Cmd();
  }
  const bool remote = p.InRemote();
  core::Log("[ACTION] Delete: sources=%v remote=%v", sources, remote);
  ConfirmDialog d;
  d.body = core::Format("Items: %d", sources.size());
  // Stored as FileOp::Trash whatever the mode, because confirmPending chooses trash or permanent
  // from deleteKind.
  d.pending = PendingOperation{FileOp::Trash, sources, "", false, 0, {}, remote, false, {}, {}};
  if (remote) d.pending->srcClient = p.CurrentRemote()->Client;
  // A remote delete gets the plain confirm note with no mode line, since handleConfirmKey won't
  // toggle the mode when srcRemote is set.
  if (remote) {
    core::Log("[ACTION] Delete: remote — sources=%v", sources);
    d.title = core::Format("Delete selected entr%s from remote?", entrySuffix(static_cast<int64_t>(sources.size())));
    d.note = kConfirmNote;
  } else {
    d.deleteKind = "permanent";  // every delete starts in permanent mode
    d.title = deleteDialogTitle(d.deleteKind, sources.size());
    d.note = deleteNote(d.deleteKind);
  }
  dialog = std::move(d);
  return Cmd();
}

// Opens a permanent-delete confirmation for the paths in left, with why as its body. left is taken
// by value and moved into the request. Both remote flags are false.
void Model::offerPermanentDelete(std::vector<std::string> left, const std::string& why) {
  ConfirmDialog d;
  d.body = why;
  d.deleteKind = "permanent";
  d.title = deleteDialogTitle(d.deleteKind, left.size());
  d.note = deleteNote(d.deleteKind);
  d.pending = PendingOperation{FileOp::Trash, std::move(left), "", false, 0, {}, false, false, {}, {}};
  dialog = std::move(d);
}

// Only checks happen here. The size count runs in the returned command and comes back as
// archivePlanMsg, which handleArchivePlan turns into the dialog.
Cmd Model::handleArchive() {
  const std::vector<std::string> sources = operationSources();
  if (sources.empty()) {
    core::Log("[SKIP] Archive: no sources");
    status = "Nothing to archive";
    return Cmd();
  }
  // Checked before counting so no size scan runs for a busy lane. handleArchiveConfirmKey checks
  // again at confirmation.
  if (laneBusy(JobKind::Archive)) {
    core::Log("[SKIP] Archive: already running");
    return Cmd();
  }
  if (remoteSide(activePane()) || remoteSide(passivePane())) return refuseArchiveRemote("Archive creation");
  if (passivePane().InArchive()) {
    core::Log("[SKIP] Archive: target is an archive");
    status = "Archive mode is read-only; cannot archive into an archive";
    return Cmd();
  }
  std::string targetDir = passivePane().Path;
  core::Log("[ACTION] Archive: sources=%d targetDir=%s", sources.size(), targetDir);
  status = "Calculating archive size";
  return Cmd::Func([sources, targetDir]() -> Msg {
    archivePlanMsg m{sources, targetDir, {}, std::nullopt};
    // The first failing source stops the count, and handleArchivePlan then shows only the error.
    // Example: sources of 3 files/10 bytes and 2 files/5 bytes give FilesTotal 5 and BytesTotal
    // 15.
    for (const auto& s : sources) {
      auto st = vfs::CopyStats(s);
      if (!st) {
        m.err = st.error();
        break;
      }
      m.stats.FilesTotal += st->FilesTotal;
      m.stats.BytesTotal += st->BytesTotal;
    }
    return m;
  });
}

Cmd Model::handleArchivePlan(const archivePlanMsg& m) {
  if (m.err) {
    core::Log("[ERROR] archivePlanMsg: err=%v", *m.err);
    status = m.err->Message();
    return Cmd();
  }
  core::Log("[PLAN] archivePlanMsg: sources=%d files=%d size=%d targetDir=%s", m.sourcePaths.size(),
            m.stats.FilesTotal, m.stats.BytesTotal, m.targetDir);
  ArchiveDialog d;
  // Each archive dialog starts at zip with the plain "f" hint; the "F/f" hint appears after the
  // first change of format.
  d.format = "zip";
  d.title = "Archive selected files?";
  d.body = core::Format("Items: %d\nFiles: %d\nSize:  %s", m.sourcePaths.size(), m.stats.FilesTotal,
                        vfs::HumanSize(m.stats.BytesTotal));
  d.note = archiveDialogNote(d.format, false);
  // The counted stats travel with the request, so startArchiveJob receives the file and byte
  // totals without counting again.
  d.pending = PendingOperation{FileOp::Archive, m.sourcePaths, m.targetDir, false, 0, m.stats, false, false, {}, {}};
  dialog = std::move(d);
  return Cmd();
}

Cmd Model::handleUnpack() {
  auto e = activePane().Selected();
  // Only a non-directory entry of category "archive" qualifies; the ".." row and folders are
  // refused.
  if (!e || e->IsDir || e->IsParent || e->Category() != "archive") {
    core::Log("[SKIP] Unpack: no archive selected");
    status = "Select an archive file to unpack";
    return Cmd();
  }
  if (remoteSide(activePane()) || remoteSide(passivePane())) return refuseArchiveRemote("Unpacking");
  if (passivePane().InArchive()) {
    core::Log("[SKIP] Unpack: target is an archive");
    status = "Archive mode is read-only; cannot unpack into an archive";
    return Cmd();
  }
  std::string targetDir = passivePane().Path;
  core::Log("[ACTION] Unpack: source=%s target=%s", e->Path, targetDir);
  status = "Checking archive";
  // The archive's names against the target, off the interface: a large
  // tar.gz is read to its end for them.
  return Cmd::Func([source = e->Path, shown = e->DisplayName(), targetDir]() -> Msg {
    unpackPlanMsg m{source, shown, targetDir, 0, std::nullopt};
    // On failure, existing stays 0 and the error goes to m.err.
    if (auto n = vfs::CountExistingTargets(source, targetDir))
      m.existing = *n;
    else
      m.err = n.error();
    return m;
  });
}

Cmd Model::handleUnpackPlan(const unpackPlanMsg& m) {
  // A failed check leaves the extraction to report what is wrong.
  if (m.err) core::Log("[ERROR] unpackPlanMsg: source=%s err=%v", m.sourcePath, *m.err);
  core::Log("[PLAN] unpackPlanMsg: source=%s target=%s existing=%d", m.sourcePath, m.targetDir, m.existing);
  ConfirmDialog d;
  d.title = "Unpack " + oneLine(m.shownName) + "?";
  d.body = core::Format("Archive: %s\nTarget:  %s", oneLine(m.sourcePath), oneLine(m.targetDir));
  if (m.existing > 0) d.body += core::Format("\nOverwrite: %d existing target(s)", m.existing);
  d.note = kConfirmNote;
  // existing is int64_t in the message but int in PendingOperation, hence the cast. overwrite is
  // set as soon as one target exists.
  d.pending = PendingOperation{FileOp::Extract, {m.sourcePath}, m.targetDir, m.existing > 0,
                               static_cast<int>(m.existing), {}, false, false, {}, {}};
  dialog = std::move(d);
  return Cmd();
}

Cmd Model::openMkdirModal() {
  if (activePane().InArchive()) {
    status = "Archive mode is read-only; create directory is disabled";
    return Cmd();
  }
  // Inside a host, creating a folder is allowed; on the host list it is refused, matching the
  // checks in handleInputKey.
  if (remoteSide(activePane()) && !activePane().InRemote()) return refuseRemote("Creating directories");
  MkdirDialog d;
  d.title = "Create directory";
  d.body = "Active pane: " + oneLine(activePane().Path);
  d.note = "Enter to confirm, Esc to cancel";
  d.input.SetPlaceholder("new-directory");
  setupInput(d.input, 128);
  dialog = std::move(d);
  return Cmd();
}

Cmd Model::openRenameModal() {
  if (activePane().InArchive()) {
    status = "Archive mode is read-only; rename is disabled";
    return Cmd();
  }
  auto e = activePane().Selected();
  if (!e || e->IsParent) {
    status = "Select an entry to rename";
    return Cmd();
  }
  if (remoteSide(activePane()) && !activePane().InRemote()) return refuseRemote("Renaming");
  RenameDialog d;
  d.title = "Rename entry";
  d.body = "Path: " + oneLine(e->Path);
  d.note = "Enter to confirm, Esc to cancel";
  setupInput(d.input, 255);
  // The input starts with the entry's current name and the cursor at its end.
  d.input.SetValue(e->Name);
  d.input.CursorEnd();
  dialog = std::move(d);
  return Cmd();
}

}  // namespace ui
