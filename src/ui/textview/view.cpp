// View mode (the preview over the whole body) and text-selection mode (the
// mouse handed to the terminal over plain text).
#include <algorithm>

#include "core/log.h"
#include "ui/model.h"
#include "ui/textview/textview.h"

namespace ui {

Cmd Model::handleView() {
  // This check comes before the view-mode check, so both entering and leaving view mode need a
  // file selected.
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
  // The content is synced after the resize so it is laid out for the new viewport size.
  modes.enterView(textPreview());
  resizePreview();
  syncPreviewContent();
  status = "View mode: F3/Esc/q to close";
  // The mouse stays off while select mode is on, so the terminal keeps handling selection.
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

Cmd Model::handleViewKey(Actions act) {
  // Visual selection and yank are handled only for a text preview in info mode while the mouse is
  // still captured.
  if (textPreview() && modes.infoMode() && !modes.selectMode()) {
    if (act.has(Action::Visual)) return toggleVisualMode();
    if (act.has(Action::Yank)) return yankVisualSelection();
  }
  // While view mode is on, handleView leaves it.
  if (act.has(Action::Cancel) || act.has(Action::View) || act.has(Action::Close)) return handleView();
  // A page keeps two lines of overlap, with at least one line: height 20 scrolls 18, height 2
  // scrolls 1.
  const int page = std::max(preview.viewport().Height() - 2, 1);
  if (act.has(Action::Up)) preview.lineUp(1);
  else if (act.has(Action::Down)) preview.lineDown(1);
  else if (act.has(Action::PageUp)) preview.lineUp(page);
  else if (act.has(Action::PageDown)) preview.lineDown(page);
  else if (act.has(Action::Home)) preview.gotoTop();
  else if (act.has(Action::End)) preview.gotoBottom();
  return Cmd();
}

Cmd Model::toggleSelectMode() {
  if (modes.selectMode()) {
    modes.setSelect(false);
    core::Log("[TOGGLE] Select mode: off");
    status = "Text selection mode: off";
    return Cmd::MouseOn();
  }
  // Turning it on hands the mouse to the terminal for native selection.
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
