// Keeping the picture overlay in step with the screen.
#include "ui/overlay/sync.h"

#include <algorithm>

#include "core/text.h"
#include "ui/model.h"

namespace ui {

std::optional<overlayRect> overlayRectFor(const OverlayGeometry& g) {
  if (g.viewMode)
    return overlayRect{1, 1, std::max(g.width - 2, 1), std::max(g.bodyHeight - 2, 1)};
  if (!g.infoMode) return std::nullopt;
  overlayRect r;
  r.x = 3 + (g.leftActive ? g.leftWidth + g.paneGap : 0);
  r.y = g.metadataLines + 4;
  r.width = std::max(g.previewWidth - 6, 1);
  r.height = std::max(g.bodyHeight - g.metadataLines - 6, 1);
  return r;
}

std::optional<ShownPicture> Model::shownPicture() const {
  const vfs::Preview& p = preview.data;
  if (p.Kind != "image") return std::nullopt;
  ShownPicture pic;
  pic.path = std::string(core::TrimSpace(p.Metadata.Path));
  if (pic.path.empty()) return std::nullopt;
  if (cfg.Preview.ShowMetadata && infoMode() && !viewMode()) {
    // The block above the picture, as the info pane draws it.
    const Layout L = computeLayout(*this);
    pic.metadataLines = renderMetadata(std::max(L.widths.preview - 2, 1), nerdIcons, p.Metadata, styles).Height();
  }
  return pic;
}

void Model::syncImageOverlay() {
  // Nothing is drawn over a dialog; closing it brings the picture back.
  if (external.programRunning) return;  // stopped for it; back once it has ended
  if (modalKind() != ModalKind::None || width <= 0 || height <= 0) {
    overlay->hide();
    return;
  }
  const Layout L = computeLayout(*this);
  auto pic = shownPicture();
  if (L.tooSmall || !pic || pic->path.empty()) {
    overlay->hide();
    return;
  }
  OverlayGeometry g;
  g.viewMode = viewMode();
  g.infoMode = infoMode();
  g.leftActive = panes.active == "left";
  g.width = width;
  g.bodyHeight = L.body;
  g.leftWidth = L.widths.left;
  g.paneGap = cfg.UI.PaneGap;
  g.previewWidth = L.widths.preview;
  g.metadataLines = pic->metadataLines;
  auto r = overlayRectFor(g);
  if (!r) {
    overlay->hide();
    return;
  }
  // A picture that cannot be shown leaves the preview's text alone.
  if (!overlay->show(pic->path, *r)) overlay->hide();
}

void Model::stopImageOverlay() { overlay->stop(); }

void Model::cleanupImageOverlay() { overlay->stop(); }

}  // namespace ui
