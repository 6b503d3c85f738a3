#pragma once
// The two panes, which one is active, and the row under the mouse.
#include "ui/panes/pane.h"

namespace ui {

struct hoverState {
  PaneID pane = PaneID::Left;
  int index = 0;
  bool ok = false;
};

class Panes {
 public:
  BrowserPane left, right;
  PaneID active = PaneID::Left;

  BrowserPane& byID(PaneID id) { return id == PaneID::Left ? left : right; }
  const BrowserPane& byID(PaneID id) const { return id == PaneID::Left ? left : right; }
  BrowserPane& activePane() { return byID(active); }
  const BrowserPane& activePane() const { return byID(active); }
  BrowserPane& passivePane() { return byID(otherPane(active)); }
  // Another pane takes the keys; the marks of both go, as they were made for the other one.
  void Activate(PaneID id) {
    if (id != active) {
      left.ClearMarks();
      right.ClearMarks();
    }
    active = id;
  }

  const hoverState& hover() const { return hover_; }
  void Hover(PaneID pane, int index) { hover_ = hoverState{pane, index, true}; }
  void ClearHover() { hover_ = {}; }
  // The hovered row of that pane, -1 when the mouse is elsewhere.
  int hoveredIn(const BrowserPane& p) const { return hover_.ok && hover_.pane == p.ID ? hover_.index : -1; }

 private:
  hoverState hover_;
};

}  // namespace ui
