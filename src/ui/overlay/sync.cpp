// Keeping the picture overlay in step with the screen.
#include "ui/overlay/sync.h"

#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "tui/width.h"
#include "ui/model.h"

namespace ui {

namespace {

// The decode the manager asks for, run on a worker, and the tick that has it
// look at its program again.
Cmd overlayCmds(imageOverlayManager& o) {
  std::vector<Cmd> cmds;
  if (auto job = o.takeDecodeJob()) {
    cmds.push_back(Cmd::FuncMaybe([job = *job]() -> std::optional<Msg> {
      auto r = runDecode(job);
      if (!r) return std::nullopt;
      return Msg(overlayDecodedMsg{std::move(*r)});
    }));
  }
  if (auto d = o.armPollTick()) cmds.push_back(Cmd::Tick(*d, [] { return Msg(overlayPollMsg{}); }));
  return Cmd::Batch(std::move(cmds));
}

}  // namespace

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

std::string pictureFacts(const std::string& format, const std::string& size) {
  std::string f = format.empty() ? "Unknown" : core::AsciiUpper(format);
  if (size.empty()) return f + " picture";
  return core::Format("%s picture, %s pixels", f, size);
}

std::optional<ShownPicture> Model::shownPicture() const {
  const vfs::Preview& p = preview.data();
  if (p.Kind != vfs::PreviewKind::Image) return std::nullopt;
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

std::optional<overlayRect> Model::pictureRect(const Layout& L, const ShownPicture& pic) const {
  OverlayGeometry g;
  g.viewMode = viewMode();
  g.infoMode = infoMode();
  g.leftActive = panes.active == PaneID::Left;
  g.width = width;
  g.bodyHeight = L.body;
  g.leftWidth = L.widths.left;
  g.paneGap = cfg.UI.PaneGap;
  g.previewWidth = L.widths.preview;
  g.metadataLines = pic.metadataLines;
  return overlayRectFor(g);
}

Cmd Model::syncImageOverlay() {
  // Nothing the image layer throws may end the program: the picture goes.
  try {
    overlay->poll();
    // Stopped for an outside program; back once it has ended.
    if (external.programRunning()) return overlayCmds(*overlay);
    // Nothing is drawn over a dialog; closing it brings the picture back.
    if (modalKind() != ModalKind::None || width <= 0 || height <= 0) {
      overlay->hide();
      return overlayCmds(*overlay);
    }
    const Layout L = computeLayout(*this);
    auto pic = shownPicture();
    auto r = !L.tooSmall && pic ? pictureRect(L, *pic) : std::nullopt;
    // A picture that cannot be shown leaves the preview's text alone.
    if (!r || !overlay->show(pic->path, *r)) overlay->hide();
    return overlayCmds(*overlay);
  } catch (const std::exception& e) {
    core::Log("[ERROR] Image overlay: %s", e.what());
  } catch (...) {
    core::Log("[ERROR] Image overlay: unknown failure");
  }
  try {
    overlay->stop();
  } catch (...) {
  }
  return Cmd();
}

Cmd Model::handleOverlayDecoded(const overlayDecodedMsg& m) {
  overlay->decoded(m.result);
  return Cmd();  // the sync after every update shows it
}

Cmd Model::handleOverlayPoll(const overlayPollMsg&) {
  overlay->pollTickFired();
  return Cmd();
}

void Model::drawUnshownPicture(tui::Block& screen, const Layout& L) const {
  if (L.tooSmall || modalKind() != ModalKind::None) return;
  auto pic = shownPicture();
  if (!pic) return;
  auto why = overlay->unshownReason(pic->path);
  if (!why) return;
  auto r = pictureRect(L, *pic);
  if (!r || r->width < 4 || r->height < 1) return;
  const Colors& c = styles.c;
  const tui::Color bg = viewMode() ? c.Background : c.Panel;
  const vfs::Metadata& md = preview.data().Metadata;
  std::vector<std::string> lines = tui::WrapWidth(pictureFacts(md.ImageFormat, md.ImageSize), r->width);
  lines.push_back("");
  for (auto& l : tui::WordWrapWidth(*why, r->width)) lines.push_back(std::move(l));
  for (int i = 0; i < static_cast<int>(lines.size()) && i < r->height; ++i)
    screen.PutText(r->x, r->y + i, lines[static_cast<size_t>(i)], sty(i == 0 ? c.Text : c.Muted, bg, i == 0),
                   r->width);
}

void Model::stopImageOverlay() { overlay->stop(); }

void Model::cleanupImageOverlay() { overlay->close(); }

}  // namespace ui
