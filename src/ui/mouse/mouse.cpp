// Clicks, double clicks, the wheel and hovering, mapped onto the screen
// through the same geometry the drawing uses.
#include "ui/mouse/mouse.h"

#include "core/log.h"
#include "core/text.h"
#include "ui/model.h"

namespace ui {

namespace {
// Each wheel notch scrolls the preview by this many lines: wheelDelta gives -1 or +1, so one notch
// up is -3.
constexpr int kWheelLines = 3;

bool isWheel(const tui::MouseMsg& m) {
  return m.button == tui::MouseButton::WheelUp || m.button == tui::MouseButton::WheelDown;
}
// Only called after isWheel: up gives -1, so any other wheel button counts as down.
int wheelDelta(const tui::MouseMsg& m) { return m.button == tui::MouseButton::WheelUp ? -1 : 1; }
}  // namespace

// Recomputes the same layout the drawing uses; a default MouseHit (found false) means no entry
// lies under the cell.
MouseHit Model::mouseTarget(int x, int y) const {
  if (width <= 0 || height <= 0) return {};
  const Layout L = computeLayout(*this);
  if (L.tooSmall || y < 0 || y >= L.body) return {};
  for (const PaneGeometry* g : {&L.left, &L.right}) {
    if (g->box.empty() || x < g->box.x || x >= g->box.x + g->box.w) continue;
    // Border, path header and column titles above the rows, border below.
    if (y < g->rows.y || y >= g->rows.y + g->rows.h) return {};
    // Screen row to view row: with rows.y 3, offset 10 and y 5, the row is 12, which EntryIndex
    // turns into an index of the pane's entries.
    const int row = g->view.offset + (y - g->rows.y);
    if (row < 0 || row >= g->view.Count()) return {};
    return MouseHit{g->view.pane->ID, g->view.EntryIndex(row), true};
  }
  return {};
}

bool Model::mouseOverPreview(int x, int y) const {
  if (!infoMode() || width <= 0 || height <= 0) return false;
  const Layout L = computeLayout(*this);
  return !L.tooSmall && L.preview.contains(x, y);
}

bool Model::mouseOverPathLine(int x, int y) const {
  if (!infoMode() || !cfg.Preview.ShowMetadata || width <= 0 || height <= 0) return false;
  const Layout L = computeLayout(*this);
  if (L.tooSmall || L.preview.empty()) return false;
  const Rect& p = L.preview;
  // The clickable path area is the right half of the preview on screen rows 1 through 7: with p.x
  // 40 and p.w 40, x runs from 60 to 79.
  return x >= p.x + p.w / 2 && x < p.x + p.w && y >= 1 && y <= 7;
}

void Model::scrollPreview(int lines) {
  if (lines < 0)
    preview.lineUp(-lines);
  else
    preview.lineDown(lines);
}

// Hover, marks, active pane and cursor as a click on that entry sets them.
void Model::selectByMouse(const MouseHit& hit) {
  panes.Hover(hit.pane, hit.index);
  panes.Activate(hit.pane);
  // The entry is on screen, so the drawn offset already shows it.
  activePane().Cursor = hit.index;
}

Cmd Model::handleMouse(const tui::MouseMsg& m) {
  using tui::MouseAction;
  using tui::MouseButton;
  // In view mode only wheel presses act, and they scroll the preview; every other mouse event is
  // dropped.
  if (viewMode()) {
    if (m.action == MouseAction::Press && isWheel(m)) scrollPreview(wheelDelta(m) * kWheelLines);
    return Cmd();
  }
  if (m.action == MouseAction::Motion) {
    MouseHit hit = mouseTarget(m.x, m.y);
    if (hit.found)
      panes.Hover(hit.pane, hit.index);
    else
      panes.ClearHover();
    return Cmd();
  }
  // Releases and drags do nothing.
  if (m.action != MouseAction::Press) return Cmd();

  if (isWheel(m)) {
    if (mouseOverPreview(m.x, m.y)) {
      scrollPreview(wheelDelta(m) * kWheelLines);
      return Cmd();
    }
    // Whichever pane the mouse is over, the wheel moves the active cursor.
    moveCursor(wheelDelta(m));
    return loadPreviewCmd();
  }

  if (m.button == MouseButton::Left) {
    core::Log("[MOUSE] Left click at (%d,%d)", m.x, m.y);
    // A click on the shown path copies it before any entry under the cell is looked for.
    if (!copyPathText().empty() && mouseOverPathLine(m.x, m.y)) return copyShownPath();
    MouseHit hit = mouseTarget(m.x, m.y);
    if (!hit.found) return Cmd();
    selectByMouse(hit);
    // The second of two left clicks on one entry within the double-click time opens it; a single
    // click only selects.
    if (mouse.Click(hit.pane, hit.index)) return handleOpenSelected();
    status = "Selected " + core::AsciiUpper(paneName(hit.pane)) + " pane";
    return loadPreviewCmd();
  }

  if (m.button == MouseButton::Right) {
    if (mouseOverPreview(m.x, m.y)) {
      status = "Info mode: off";
      // A true result from setInfoOff gets Cmd::MouseOn, which hands the mouse back to the
      // interface.
      return setInfoOff() ? Cmd::MouseOn() : Cmd();
    }
    MouseHit hit = mouseTarget(m.x, m.y);
    if (!hit.found) return Cmd();
    // A right click on the entry already under the active cursor in info mode turns info mode off,
    // and the hover is set again afterwards.
    if (infoMode() && hit.pane == panes.active && activePane().Cursor == hit.index) {
      const bool wasSelect = setInfoOff();
      panes.Hover(hit.pane, hit.index);
      status = "Info mode: off";
      return wasSelect ? Cmd::MouseOn() : Cmd();
    }
    // Otherwise the entry is selected and info mode turned on; the preview is resized before its
    // content is synced to the new size.
    selectByMouse(hit);
    modes.enterInfo();
    resizePreview();
    syncPreviewContent();
    status = "Info mode: " + core::AsciiUpper(paneName(hit.pane)) + " selection";
    return loadPreviewCmd();
  }
  return Cmd();
}

}  // namespace ui
