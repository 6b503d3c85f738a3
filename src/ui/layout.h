#pragma once
// The screen's geometry, computed in one place from the model: drawing uses
// it, and so does anything that maps a screen cell back to what is drawn there.
#include "ui/panes/pane.h"

namespace ui {

class Model;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool contains(int cx, int cy) const { return cx >= x && cx < x + w && cy >= y && cy < y + h; }
};

struct LayoutWidths {
  int left = 0, right = 0, preview = 0;
};

// Usable width, then halves; in info mode the passive pane's column goes to the preview.
LayoutWidths layoutWidths(int width, int paneGap, bool infoMode, bool leftActive);
// Body rows: the screen, less the footer row when it is shown; at least 8.
int bodyHeight(int height, bool footer);

// One pane on screen: its box, and the rows drawn inside it.
struct PaneGeometry {
  Rect box;                  // empty when the pane is not shown
  Rect rows;                 // the entry rows inside the box
  bool active = false;
  PaneView view;             // offset is the one drawn: the cursor row is always visible
  int FirstRowY() const { return rows.y; }
};

struct Layout {
  bool tooSmall = false;  // nothing but the too-small text is drawn
  int width = 0, height = 0;
  LayoutWidths widths;
  int body = 0;  // body height
  PaneGeometry left, right;
  Rect gap;
  Rect preview;      // empty when info mode is off
  int footerY = -1;  // -1: no footer
  int filterBarY = -1;
  Rect statusInBorder;  // without footer and filter bar the status sits in the active pane's bottom border
};

// Entry rows a pane of that body height shows.
int visibleRows(int body);
// The offset that keeps the cursor inside `visible` rows, moving `offset` as little as possible.
int clampOffset(int cursor, int offset, int visible);

Layout computeLayout(const Model& m);

}  // namespace ui
