// View mode (the preview over the whole body) and text-selection mode (the
// mouse handed to the terminal over plain text).
#include <algorithm>

#include "core/log.h"
#include "ui/model.h"
#include "ui/textview/textview.h"

namespace ui {

Cmd Model::handleView() {
  std::optional<vfs::Entry> sel = activePane().Selected();
  if (!sel || sel->IsDir || sel->IsParent) {
    core::Log("[SKIP] View: no valid selection (ok=%v isParent=%v isDir=%v)", sel.has_value(),
              sel && sel->IsParent, sel && sel->IsDir);
    status = "Select a file to view";
    return Cmd();
  }
  if (modes.viewMode()) {
    core::Log("[ACTION] View: exit view mode");
    return exitViewMode();
  }
  core::Log("[ACTION] View: file=%s", sel->Path);
  modes.enterView(textPreview());
  resizePreview();
  syncPreviewContent();
  status = "View mode: F3/Esc/q to close";
  return Cmd::Batch({loadPreviewCmd(), modes.selectMode() ? Cmd::MouseOff() : Cmd::MouseOn()});
}

Cmd Model::exitViewMode() {
  if (!modes.viewMode()) return Cmd();
  core::Log("[ACTION] exitViewMode");
  modes.leaveView();
  resizePreview();
  syncPreviewContent();
  status = "View mode: off";
  return Cmd::Batch({loadPreviewCmd(), Cmd::MouseOn()});
}

Cmd Model::handleViewKey(const tui::KeyMsg& key) {
  const std::string& k = key.name;
  if (textPreview() && modes.infoMode() && !modes.selectMode()) {
    if (keys.Visual.Matches(k)) return toggleVisualMode();
    if (k == "y") return yankVisualSelection();
  }
  if (keys.Cancel.Matches(k) || keys.View.Matches(k) || k == "q") return handleView();
  const int page = std::max(preview.viewport.Height() - 2, 1);
  if (keys.Up.Matches(k)) preview.viewport.LineUp(1);
  else if (keys.Down.Matches(k)) preview.viewport.LineDown(1);
  else if (keys.PageUp.Matches(k)) preview.viewport.LineUp(page);
  else if (keys.PageDown.Matches(k)) preview.viewport.LineDown(page);
  else if (keys.Home.Matches(k)) preview.viewport.GotoTop();
  else if (keys.End.Matches(k)) preview.viewport.GotoBottom();
  return Cmd();
}

Cmd Model::toggleSelectMode() {
  if (modes.selectMode()) {
    modes.setSelect(false);
    core::Log("[TOGGLE] Select mode: off");
    status = "Text selection mode: off";
    return Cmd::MouseOn();
  }
  if (modes.infoMode() && textPreview()) {
    modes.setSelect(true);
    core::Log("[TOGGLE] Select mode: on");
    status = "Text selection mode: on";
    return Cmd::MouseOff();
  }
  status = "Text selection mode works only for text preview in info pane";
  return Cmd();
}

}  // namespace ui
