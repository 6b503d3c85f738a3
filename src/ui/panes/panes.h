#pragma once
// The two panes, which one is active, and the row under the mouse.
#include "ui/panes/pane.h"

namespace ui {

struct hoverState {
  PaneID pane;
  int index = 0;
  bool ok = false;
};

struct Panes {
  BrowserPane left, right;
  PaneID active = "left";
  hoverState hover;

  BrowserPane& byID(const PaneID& id) { return id == "left" ? left : right; }
  const BrowserPane& byID(const PaneID& id) const { return id == "left" ? left : right; }
  BrowserPane& activePane() { return byID(active); }
  const BrowserPane& activePane() const { return byID(active); }
  BrowserPane& passivePane() { return active == "left" ? right : left; }
  // The hovered row of that pane, -1 when the mouse is elsewhere.
  int hoveredIn(const BrowserPane& p) const { return hover.ok && hover.pane == p.ID ? hover.index : -1; }
};

}  // namespace ui
