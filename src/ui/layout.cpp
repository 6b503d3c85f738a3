#include "ui/layout.h"

#include <algorithm>

#include "ui/chrome/footer.h"
#include "ui/model.h"

namespace ui {

LayoutWidths layoutWidths(int width, int paneGap, bool infoMode, bool leftActive) {
  int u = std::max(width - paneGap, 60);
  int l = u / 2, r = u - l;
  LayoutWidths w;
  if (!infoMode) {
    w.left = l;
    w.right = r;
  } else if (leftActive) {
    w.left = l;
    w.preview = r;
  } else {
    w.preview = l;
    w.right = r;
  }
  return w;
}

int bodyHeight(int height, bool footer) { return std::max(height - (footer ? 1 : 0), 8); }

int visibleRows(int body) { return std::max(body - 4, 1); }

int clampOffset(int cursor, int offset, int visible) {
  int n = std::max(visible, 1);
  if (cursor < offset) offset = cursor;
  if (cursor >= offset + n) offset = cursor - n + 1;
  return std::max(offset, 0);
}

namespace {

PaneGeometry paneGeometry(const Model& m, const BrowserPane& p, Rect box, int body) {
  PaneGeometry g;
  g.box = box;
  g.active = m.panes.active == p.ID;
  g.view = m.filter.View(p);
  if (box.empty()) return g;
  // Border, path line and column titles above the rows, border below.
  g.rows = Rect{box.x + 1, box.y + 3, std::max(box.w - 2, 1), visibleRows(body)};
  g.view.offset = clampOffset(g.view.cursor, g.view.offset, g.rows.h);
  // Rows above stay hidden only while the rows below fill the pane: a filter
  // that narrows the list brings its first rows (and "..") back.
  g.view.offset = std::min(g.view.offset, std::max(g.view.Count() - g.rows.h, 0));
  return g;
}

}  // namespace

Layout computeLayout(const Model& m) {
  Layout L;
  L.width = m.width;
  L.height = m.height;
  if (m.width < 72 || m.height < 18) {
    L.tooSmall = true;
    return L;
  }
  const bool footer = m.cfg.UI.ShowFooter && !m.modes.viewMode();
  const int gap = m.cfg.UI.PaneGap;
  L.body = bodyHeight(m.height, footer);
  L.widths = layoutWidths(m.width, gap, m.modes.infoMode(), m.panes.active == PaneID::Left);
  const LayoutWidths& lw = L.widths;
  const int B = L.body;
  const int rightX = (m.modes.infoMode() && m.panes.active == PaneID::Right ? lw.preview : lw.left) + gap;
  L.left = paneGeometry(m, m.panes.left, Rect{0, 0, lw.left, B}, B);
  L.right = paneGeometry(m, m.panes.right, Rect{rightX, 0, lw.right, B}, B);
  L.gap = Rect{rightX - gap, 0, gap, B};
  if (lw.preview > 0) L.preview = Rect{m.panes.active == PaneID::Left ? rightX : 0, 0, lw.preview, B};
  if (footer) L.footerY = B;
  if (m.filter.Mode()) L.filterBarY = footer ? B : m.height - 1;
  const PaneGeometry& a = m.panes.active == PaneID::Left ? L.left : L.right;
  // The text drawn over the whole body (view and text-selection modes) stays clean for the terminal's selection.
  const bool textOverBody = m.modes.viewMode() || (m.modes.selectMode() && m.modes.infoMode());
  // A narrow footer keeps its row for the keys: the status goes to the border then too.
  const bool footerHasStatus = footer && !compactFooter(m.width);
  if (!footerHasStatus && !m.filter.Mode() && !textOverBody && a.box.w > 8) {
    if (footer)  // the whole bottom row: a path in the status is rarely short
      L.statusInBorder = Rect{2, B - 1, m.width - 4, 1};
    else
      L.statusInBorder = Rect{a.box.x + 2, B - 1, a.box.w - 4, 1};
  }
  return L;
}

}  // namespace ui
