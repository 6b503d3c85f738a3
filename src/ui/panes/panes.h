#pragma once
// The two panes, which one is active, and the row under the mouse.
#include "ui/panes/pane.h"

namespace ui {

struct hoverState {
  PaneID pane = PaneID::Left;
  int index = 0;
  bool ok = false;
};

struct Panes {
  BrowserPane left, right;
  PaneID active = PaneID::Left;
  hoverState hover;

  BrowserPane& byID(PaneID id) { return id == PaneID::Left ? left : right; }
  const BrowserPane& byID(PaneID id) const { return id == PaneID::Left ? left : right; }
  BrowserPane& activePane() { return byID(active); }
  const BrowserPane& activePane() const { return byID(active); }
  BrowserPane& passivePane() { return byID(otherPane(active)); }
  // The hovered row of that pane, -1 when the mouse is elsewhere.
  int hoveredIn(const BrowserPane& p) const { return hover.ok && hover.pane == p.ID ? hover.index : -1; }
};

}  // namespace ui
