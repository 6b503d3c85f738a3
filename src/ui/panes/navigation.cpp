// Moving panes between directories: open, parent, history, archives, mirror.

#include "core/log.h"
#include "core/path.h"
#include "ui/model.h"

namespace ui {

namespace {
// Only a file can be opened as an archive; a directory never counts here, whatever its category.
bool isArchiveEntry(const vfs::Entry& e) { return e.IsFile() && e.Category() == "archive"; }
}  // namespace

// Checks run in a fixed order: the ".." row, remote entries, directories, archives, and then the
// file category. Text and config files go to the editor, executables are run, and anything else
// opens externally. A failed navigation puts its message in status and returns an empty Cmd.
Cmd Model::handleOpenSelected() {
  auto sel = activePane().Selected();
  if (!sel) {
    core::Log("[ACTION] OpenSelected — nothing selected");
    return Cmd();
  }
  const vfs::Entry e = *sel;
  core::Log("[ACTION] OpenSelected — entry=%s isDir=%v isRemote=%v isArchive=%v category=%s", e.Path,
            e.IsDir, e.IsRemote, isArchiveEntry(e), std::string(e.Category()));
  // The ".." row goes through goParent rather than enterSelected, so leaving an archive root or
  // the host list is handled there.
  if (e.IsParent) {
    if (auto st = goParent(); !st) {
      status = st.error().Message();
      return Cmd();
    }
    return loadPreviewCmd();
  }
  // These are rows of the host list, including the "+ Add host" row, which is not logged as a
  // connection.
  if (e.IsRemote) {
    if (e.Name != "+ Add host")
      core::Log("[ACTION] OpenSelected — SSH connect to host=%s", e.RemoteHostName);
    return handleRemoteOpen(e);
  }
  if (e.IsDir) {
    // Inside a mounted host a directory path names a host path, so it must not be listed as a
    // local one.
    if (activePane().InRemote()) return handleRemoteOpen(e);
    if (auto st = enterSelected(); !st) {
      status = st.error().Message();
      return Cmd();
    }
    return loadPreviewCmd();
  }
  if (isArchiveEntry(e)) {
    // The path names a file on the host: a local file of that name is another file.
    if (activePane().InRemote()) return refuseArchiveRemote("Opening an archive");
    return startArchiveOpenJob(e);
  }
  std::string_view cat = e.Category();
  if (cat == "text" || cat == "config") return handleEdit();
  if (cat == "executable") return handleExecute(e);
  return handleOpenExternal();
}

// Returns success even when nothing is selected or the row is a file; only the status text
// differs. The current row's name is remembered under the old path, and the old path goes on the
// back stack (PushHistory also empties the forward stack).
core::Status Model::enterSelected() {
  panes.ClearHover();
  BrowserPane& p = activePane();
  auto sel = p.Selected();
  if (!sel) return {};
  if (!sel->IsDir) {
    status = "File is shown in the middle pane. Use F3 for pager or F4 for editor.";
    return {};
  }
  const vfs::Entry e = *sel;
  // This copy of the pane before the move is handed to listPane together with the new path.
  BrowserPane before = p;
  p.SaveCursor(p.Path, e.Name);
  p.PushHistory(p.Path);
  core::Log("[NAV] enterSelected — pane=%s from=%s to=%s", paneName(p.ID), p.Path, e.Path);
  p.Path = e.Path;
  // Starting at row 0 matters when LoadCursor finds no remembered name: an empty preserve keeps
  // the index, so the new listing opens at its top.
  p.Cursor = p.Offset = 0;
  listPane(p.ID, p.LoadCursor(p.Path), statusWhenListed("Entered " + p.Path), std::move(before));
  return {};
}

// There are four cases: leaving the SSH host list, stepping up on a remote host (handled
// elsewhere), stepping up locally, and stepping up inside an archive.
core::Status Model::goParent() {
  panes.ClearHover();
  BrowserPane& p = activePane();
  core::Log("[NAV] goParent — pane=%s path=%s inRemote=%v inArchive=%v", paneName(p.ID), p.Path, p.InRemote(),
            p.InArchive());
  if (p.Path == "ssh://") {
    BrowserPane before = p;
    std::string to = "/";
    if (p.HasHistory()) {
      to = p.PopHistory();
      core::Log("[NAV] goParent — closing SSH host list, restoring path=%s", to);
    }
    p.Path = to;
    listPane(p.ID, "", statusWhenListed(""), std::move(before));
    return {};
  }
  if (p.InRemote()) return goParentRemote();  // ssh/ssh.cpp
  BrowserPane before = p;
  if (!p.InArchive()) {
    // Remembers the row so that coming back down lands on it; the ".." row is not worth
    // remembering.
    if (auto e = p.Selected(); e && !e->IsParent) p.SaveCursor(p.Path, e->Name);
    std::string parent = core::path::Dir(p.Path);
    // When Dir gives back the same path (the top of the tree), the pane stays where it is and
    // nothing is pushed.
    if (parent == p.Path) return {};
    std::string old = p.Path;
    p.PushHistory(p.Path);
    core::Log("[NAV] goParent — local: %s -> %s", old, parent);
    p.Path = parent;
    // The name of the directory just left becomes the row to select. Leaving /usr/local/lib puts
    // the cursor on "lib" in /usr/local.
    listPane(p.ID, core::path::Base(old), statusWhenListed("Moved to " + parent), std::move(before));
    return {};
  }
  // Copied by value because PopArchive below removes the mount that CurrentArchive points at.
  const ArchiveMount mount = *p.CurrentArchive();
  std::string root = core::path::Clean(mount.RootPath);
  std::string cur = core::path::Clean(p.Path);
  // At the archive's root, going up closes it. The pane returns to the directory it was opened
  // from, with the cursor on the archive file's name.
  if (cur == root) {
    // The extracted tree goes once the pane has left it (listing.cpp).
    core::Log("[NAV] goParent — closing archive %s", mount.SourcePath);
    p.PushHistory(p.Path);
    p.PopArchive();
    p.Path = mount.ParentPath;
    std::string name = core::path::Base(mount.SourcePath);
    listPane(p.ID, name, statusWhenListed("Closed archive " + name), std::move(before));
    return {};
  }
  // Below the root, this is a plain step up within the extracted tree; the mount stays.
  p.PushHistory(p.Path);
  std::string parent = core::path::Dir(cur);
  core::Log("[NAV] goParent — archive: %s -> %s", cur, parent);
  p.Path = parent;
  listPane(p.ID, core::path::Base(cur), statusWhenListed("Moved to " + parent), std::move(before));
  return {};
}

// The previous path is popped and the current one goes onto the forward stack. The current row is
// remembered before leaving, and the cursor name saved for the previous path is restored there.
Cmd Model::historyBack() {
  BrowserPane& p = activePane();
  if (!p.HasHistory()) {
    status = "No directory history";
    return Cmd();
  }
  BrowserPane before = p;
  std::string prev = p.PopHistory();
  if (auto e = p.Selected(); e && !e->IsParent) p.SaveCursor(p.Path, e->Name);
  // PushFuture only appends, unlike PushHistory, which would also empty the back stack's
  // counterpart.
  p.PushFuture(p.Path);
  core::Log("[NAV] historyBack — pane=%s cur=%s prev=%s", paneName(p.ID), p.Path, prev);
  p.Path = prev;
  p.Cursor = p.Offset = 0;
  listPane(p.ID, p.LoadCursor(prev), statusWhenListed("History back to " + prev), std::move(before));
  return Cmd();
}

Cmd Model::historyForward() {
  BrowserPane& p = activePane();
  if (!p.HasFuture()) {
    status = "No forward history";
    return Cmd();
  }
  BrowserPane before = p;
  std::string next = p.PopFuture();
  if (auto e = p.Selected(); e && !e->IsParent) p.SaveCursor(p.Path, e->Name);
  // PushHistory is avoided here because it empties dirFuture.
  p.dirHistory.push_back(p.Path);  // the rest of the forward stack stays
  core::Log("[NAV] historyForward — pane=%s cur=%s next=%s", paneName(p.ID), p.Path, next);
  p.Path = next;
  p.Cursor = p.Offset = 0;
  listPane(p.ID, p.LoadCursor(next), statusWhenListed("History forward to " + next), std::move(before));
  return Cmd();
}

// Takes every archive mount from both panes, so neither pane holds one afterwards. All of them are
// released, and pending removals are finished before returning.
void Model::cleanupArchiveMounts() {
  std::vector<ArchiveMount> all;
  for (BrowserPane* p : {&panes.left, &panes.right})
    for (auto& m : p->ClearArchives()) all.push_back(std::move(m));
  releaseMounts(all, {});  // held by neither pane now: every tree goes
  listing.removals.Finish();  // and before the program ends
}

// The passive pane goes to the active pane's path. Its remote mounts are dropped from the pane
// first, so the local path is not read as a host path.
Cmd Model::handleMirrorPane() {
  BrowserPane& a = activePane();
  BrowserPane& b = passivePane();
  core::Log("[ACTION] MirrorPane — active=%s path=%s inRemote=%v inArchive=%v", paneName(a.ID), a.Path, a.InRemote(),
            a.InArchive());
  if (a.InRemote()) return mirrorRemotePane();  // ssh/ssh.cpp
  BrowserPane before = b;
  std::string oldPath = b.Path;
  b.ClearRemotes();
  b.Path = a.Path;
  listPane(b.ID, "", statusWhenListed("Mirrored: " + a.Path, "Mirror failed: ",
                                      [oldPath](Model&, BrowserPane& b, const core::Status& st) {
                                        // If the listing fails, the passive pane's path goes back
                                        // to where it was.
                                        if (!st) b.Path = oldPath;
                                      }),
           std::move(before));
  return Cmd();
}

}  // namespace ui
