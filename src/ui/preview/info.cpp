// Info mode: showing and closing the pane, copying its path, directory sizes,
// and the preview's size.
#include <tuple>

#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "core/text.h"
#include "fs/scan.h"
#include "remote/client.h"
#include "ui/model.h"
#include "ui/textview/textview.h"

namespace ui {

// Turning the mode off sets no status when setInfoOff reports true; the mouse-on command is
// returned instead. Turning it on records the shown file's path for the copy key and loads the
// preview.
Cmd Model::toggleInfo() {
  const bool on = !modes.infoMode();
  core::Log("[TOGGLE] Info mode: %v (active=%s)", on, paneName(panes.active));
  if (!on) {
    if (setInfoOff()) return Cmd::MouseOn();
    status = "Info mode: off";
    return Cmd();
  }
  // Entered before resizePreview, which picks the text size from the current mode.
  modes.enterInfo();
  resizePreview();
  syncPreviewContent();
  status = core::Format("Info mode: %s selection", core::AsciiUpper(paneName(panes.active)));
  preview.setCopyPath(preview.data().Metadata.Path);
  return loadPreviewCmd();
}

Cmd Model::closeInfo() {
  core::Log("[KEY] Esc/q — close info pane");
  const bool wasSelect = setInfoOff();
  status = "Info pane closed";
  return wasSelect ? Cmd::MouseOn() : Cmd();
}

bool Model::setInfoOff() {
  const bool wasSelect = modes.leaveInfo();
  preview.setCopyPath("");
  resizePreview();
  syncPreviewContent();
  return wasSelect;
}

bool Model::pathCopyKey(Actions act) const {
  // The copy key counts only in info mode and not in view mode. It also needs a path to copy and
  // the filter input not to be typing. A text preview in cursor mode keeps the key for itself.
  if (modes.viewMode() || !modes.infoMode() || preview.copyPath().empty() || filter.Mode()) return false;
  if (modes.cursorMode() && preview.data().Kind == vfs::PreviewKind::Text) return false;
  return act.has(Action::CopyPath);
}

Cmd Model::copyShownPath() {
  if (auto st = copyTextToClipboard(preview.copyPath()); !st)
    status = core::Format("Copy path error: %v", st.error().Message());
  else
    status = core::Format("Path copied: %s", preview.copyPath());
  return Cmd();
}

// A size already known is reported from the row with no work. Otherwise busy is set and a Func
// command computes the size, reporting it as a dirSizeMsg.
Cmd Model::handleDirSize() {
  if (!cfg.Behavior.CalculateDirSizeOnSpace) {
    status = "Directory size on Space is disabled in config";
    return Cmd();
  }
  std::optional<vfs::Entry> sel = activePane().Selected();
  if (!sel || !sel->IsDir || sel->IsParent) {
    status = "Select a directory first";
    return Cmd();
  }
  if (sel->DirSizeKnown) {
    status = core::Format("Directory size: %s", cfg.Browser.HumanReadableSize ? vfs::HumanSize(sel->Size)
                                                                                : std::to_string(sel->Size));
    return Cmd();
  }
  core::Log("[ACTION] DirSize: path=%s pane=%s", sel->Path, paneName(panes.active));
  busy = true;
  status = core::Format("Calculating directory size for %s", sel->DisplayName());
  std::string path = sel->Path;
  if (const RemoteMount* rm = activePane().CurrentRemote()) {
    // Copying the shared_ptr into the job keeps the client alive even if the pane leaves the host
    // meanwhile.
    std::shared_ptr<remote::SSHClient> client = rm->Client;
    return Cmd::Func([client, path] {
      dirSizeMsg m;
      m.path = path;
      // A mount with no client is reported as an error rather than used.
      if (!client) {
        m.err = core::Error("not connected");
        return Msg(std::move(m));
      }
      auto r = client->DirectorySize(path);
      if (r)
        m.size = *r;
      else
        m.err = r.error();
      return Msg(std::move(m));
    });
  }
  return Cmd::Func([path] {
    dirSizeMsg m;
    m.path = path;
    auto r = vfs::DirectorySize(path);
    if (r)
      m.size = *r;
    else
      m.err = r.error();
    return Msg(std::move(m));
  });
}

Cmd Model::handleDirSizeMsg(const dirSizeMsg& m) {
  // Cleared on both success and failure, so a failed size never leaves the model busy.
  busy = false;
  if (m.err) {
    core::Log("[ERROR] dirSizeMsg failed: path=%s err=%v", m.path, m.err->Message());
    status = core::Format("Dir size failed: %v", m.err->Message());
    return Cmd();
  }
  core::Log("[EVENT] dirSizeMsg: path=%s size=%d", m.path, m.size);
  applyDirSize(m.path, m.size);
  status = core::Format("Directory size calculated: %s", vfs::HumanSize(m.size));
  return loadPreviewCmd();
}

// Updates matching rows in both panes, so a mirrored pane shows the size too. The size sits in the
// EntryList's overlay, which lasts until that listing is replaced.
void Model::applyDirSize(const std::string& path, int64_t size) {
  const std::string base = core::path::Base(path);
  for (BrowserPane* p : {&panes.left, &panes.right}) {
    // Only rows with that name can hold the path: no entry is built for the rest.
    for (int i = 0; i < p->Entries.size(); ++i)
      if (p->Entries.Name(i) == base && p->Entries.At(i).Path == path) p->Entries.SetSize(i, size);
  }
}

// Text view gets the full width minus a title row. Other view modes and info mode use
// previewTextSize, info mode within the preview column of the layout. Both dimensions are at least
// 1.
void Model::resizePreview() {
  // The text area exactly as drawn: wrapping, paging and the caret all count with it.
  int w = 10, h = 3;  // nothing shows the preview: any size serves
  if (modes.viewMode() && textPreview()) {
    w = width;
    h = bodyHeight() - 1;  // under its title row
  } else if (modes.viewMode()) {
    std::tie(w, h) = previewTextSize(width, bodyHeight(), preview.data(), cfg);
  } else if (modes.infoMode()) {
    const LayoutWidths lw = ui::layoutWidths(width, cfg.UI.PaneGap, true, panes.active == PaneID::Left);
    std::tie(w, h) = previewTextSize(lw.preview, bodyHeight(), preview.data(), cfg);
  }
  preview.setSize(std::max(w, 1), std::max(h, 1));
}

}  // namespace ui
