// The whole screen, composed from the layout: panes and gap, the preview
// column, the footer or filter bar, then the open dialog on top.
#include <algorithm>

#include "tui/width.h"
#include "ui/chrome/footer.h"
#include "ui/draw/modal.h"
#include "ui/draw/pane.h"
#include "ui/model.h"

namespace ui {

namespace {
const char kTooSmall[] = "Terminal is too small for duet. Resize the window.";
}  // namespace

tui::Block Model::View() const {
  const Colors& p = styles.c;
  if (width <= 0 || height <= 0) return tui::Block();
  tui::Block screen(width, height, sty(p.Text, p.Background));
  const Layout L = computeLayout(*this);
  if (L.tooSmall) {
    int tw = std::max(width - 4, 1);
    auto lines = tui::WrapWidth(kTooSmall, tw);
    for (int i = 0; i < static_cast<int>(lines.size()) && 1 + i < height; ++i)
      screen.PutText(2, 1 + i, lines[i], sty(p.Warning, p.Background), tw);
    return screen;
  }

  for (const PaneGeometry* g : {&L.left, &L.right}) {
    if (g->box.empty()) continue;
    screen.Blit(renderPane(g->box.w, g->box.h, g->active, panes.hoveredIn(*g->view.pane), nerdIcons, g->view, cfg,
                           styles),
                g->box.x, g->box.y);
    // A long listing counts up over the column titles.
    if (std::string t = loadingText(g->view.pane->ID); !t.empty() && g->box.h >= 4 && g->box.w > 2) {
      screen.Fill(g->box.x + 1, g->box.y + 2, g->box.w - 2, 1, sty(p.Accent, p.Panel));
      screen.PutText(g->box.x + 1, g->box.y + 2, " " + t, sty(p.Accent, p.Panel, true), g->box.w - 2);
    }
  }
  screen.Fill(L.gap.x, L.gap.y, L.gap.w, L.gap.h, sty(p.Text, p.Panel));
  // The preview column, or the whole body in view and text-selection modes.
  drawPreview(screen, L);
  drawUnshownPicture(screen, L);

  if (L.footerY >= 0)
    screen.Blit(renderFooter(width, keys, status, {modes.selectMode(), modes.visualMode()}, styles), 0, L.footerY);
  if (L.filterBarY >= 0)
    screen.Blit(renderFilterBar(width, filter.Input(), filter.Query(), filter.Count(activePane()), status, styles), 0,
                L.filterBarY);
  if (!L.statusInBorder.empty())
    renderStatusInBorder(screen, L.statusInBorder.x, L.statusInBorder.y, L.statusInBorder.w, status, styles);

  if (modalKind() != ModalKind::None) overlayCenter(screen, renderModal(dialog, width, height, styles, &jobs));
  return screen;
}

}  // namespace ui
