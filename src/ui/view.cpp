// The whole screen: panes, gap, filter bar, footer with the status, dialogs.
#include <algorithm>

#include "core/format.h"
#include "core/text.h"
#include "tui/width.h"
#include "ui/render.h"
#include "ui/textcut.h"

namespace ui {

namespace {

const char kTooSmall[] = "Terminal is too small for duet. Resize the window.";

// s with one blank on each side (built by appending: g++ 12 warns falsely on " " + s).
std::string blanked(std::string_view s) {
  std::string t(1, ' ');
  t.append(s);
  t.push_back(' ');
  return t;
}

// The status goes at the right end of a row, cut to at most half of it.
// Returns the cells it took.
int putStatusRight(tui::Buffer& b, int y, int width, const std::string& status, const tui::Style& st) {
  if (status.empty() || width < 8) return 0;
  int cap = width / 2;
  std::string t = blanked(truncateRight(core::ReplaceAll(status, "\n", " "), cap - 2));
  int w = cellWidth(t);
  b.PutText(width - w, y, t, st, w);
  return w;
}

}  // namespace

tui::Block renderFooter(const Model& m) {
  const auto& p = m.palette;
  tui::Block b(m.width, 1, sty(p.Text, p.Footer));
  const KeyMap& k = m.keys;
  const Binding* order[] = {&k.Help, &k.Rename, &k.View, &k.Archive, &k.Copy, &k.Move,
                            &k.Mkdir, &k.Delete, &k.Info, &k.Quit, &k.Unpack, &k.SSH};
  int statusW = putStatusRight(b, 0, m.width, m.status, sty(p.Info, p.Footer));
  int limit = m.width - statusW;
  int x = 0;
  auto put = [&](std::string_view t, const tui::Style& st) {
    if (x < limit) x += b.PutText(x, 0, t, st, limit - x);
  };
  put(" ", sty(p.Text, p.Footer));
  bool first = true;
  for (const Binding* bd : order) {
    if (!bd->HasHelp()) continue;
    if (!first) put("   ", sty(p.Text, p.Footer));
    first = false;
    put(bd->helpKey, sty(p.FooterKey, p.Footer, true));
    put(" " + bd->helpText, sty(p.Text, p.Footer));
  }
  if (m.selectMode) {
    put("   ", sty(p.Text, p.Footer));
    put("SELECT TEXT MODE", sty(p.Info, p.Footer, true));
  }
  if (m.visualMode) {
    put("   ", sty(p.Text, p.Footer));
    put("VISUAL MODE", sty(p.Marked, p.Footer, true));
  }
  return b;
}

tui::Block renderFilterBar(Model& m) {
  const auto& p = m.palette;
  tui::Block b(m.width, 1, sty(p.Text, p.Footer));
  int x = b.PutText(0, 0, " / ", sty(p.FooterKey, p.Footer, true));
  tui::Block in = m.filterInput.View(sty(p.Text, p.Footer), sty(p.Muted, p.Footer), sty(p.Footer, p.Text));
  b.BlitRect(in, 0, 0, std::min(in.Width(), std::max(m.width - x, 0)), 1, x, 0);
  x += in.Width();
  if (!m.filterQuery.empty() && x < m.width)
    x += b.PutText(x, 0, core::Format(" (%d)", m.filteredCount(m.activePane())), sty(p.Muted, p.Footer));
  // The status still shows while the bar holds the footer's row.
  int room = m.width - x - 1;
  if (room >= 8) putStatusRight(b, 0, x + 1 + room, m.status, sty(p.Info, p.Footer));
  return b;
}

tui::Block Model::View() {
  const auto& p = palette;
  if (width <= 0 || height <= 0) return tui::Block();
  tui::Block screen(width, height, sty(p.Text, p.Background));
  if (width < 72 || height < 18) {
    int tw = std::max(width - 4, 1);
    auto lines = tui::WrapWidth(kTooSmall, tw);
    for (int i = 0; i < static_cast<int>(lines.size()) && 1 + i < height; ++i)
      screen.PutText(2, 1 + i, lines[i], sty(p.Warning, p.Background), tw);
    return screen;
  }

  const int B = bodyHeight();
  const LayoutWidths lw = layoutWidths();
  const int gap = cfg.UI.PaneGap;
  const bool footer = cfg.UI.ShowFooter && !viewMode;

  auto paneView = [&](const BrowserPane& pane) {
    if (!filterQuery.empty() && filterPaneID == pane.ID) return filteredView(pane);
    PaneView v;
    v.pane = &pane;
    v.cursor = pane.Cursor;
    v.offset = pane.Offset;
    return v;
  };
  auto hovered = [&](const BrowserPane& pane) { return hover.ok && hover.pane == pane.ID ? hover.index : -1; };

  int activeX = 0, activeW = 0;
  if (lw.left > 0) {
    screen.Blit(renderPane(lw.left, B, active == "left", hovered(left), nerdIcons, paneView(left), cfg, p), 0, 0);
    if (active == "left") activeW = lw.left;
  }
  int rightX = (infoMode && active == "right" ? lw.preview : lw.left) + gap;
  screen.Fill(rightX - gap, 0, gap, B, sty(p.Text, p.Panel));
  if (lw.right > 0) {
    screen.Blit(renderPane(lw.right, B, active == "right", hovered(right), nerdIcons, paneView(right), cfg, p),
                rightX, 0);
    if (active == "right") {
      activeX = rightX;
      activeW = lw.right;
    }
  }
  if (lw.preview > 0) {
    // The preview pane is drawn by the info mode; its column stays a plain panel here.
    int px = active == "left" ? rightX : 0;
    screen.Fill(px, 0, lw.preview, B, sty(p.Text, p.Panel));
  }

  if (footer) screen.Blit(renderFooter(*this), 0, B);
  if (filterMode) screen.Blit(renderFilterBar(*this), 0, footer ? B : height - 1);
  if (!footer && !filterMode && activeW > 8) {
    // Without a footer the status sits in the active pane's bottom border.
    std::string t = blanked(truncateRight(status, activeW - 6));
    screen.PutText(activeX + 2, B - 1, t, sty(p.Info, p.Panel), activeW - 4);
  }

  if (modal.kind != ModalKind::None) overlayCenter(screen, renderModal(*this, width));
  return screen;
}

}  // namespace ui
