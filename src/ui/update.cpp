// The dispatch table: which handler takes which message.
#include "core/log.h"
#include "ui/model.h"

namespace ui {

namespace {
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

Cmd Model::Update(Msg msg) {
  Cmd cmd = std::visit(
      overloaded{
          [&](const tui::KeyMsg& m) { return handleKey(m); },                        // keys/routing.cpp
          [&](const tui::MouseMsg& m) { return handleMouse(m); },                    // pending.cpp
          [&](const tui::WindowSizeMsg& m) { return handleWindowSize(m); },          // here
          [&](const dismissNoticeMsg& m) { return handleDismissNotice(m); },         // here
          [&](const dismissYankFlashMsg& m) { return handleDismissYankFlash(m); },   // here
      },
      msg);
  syncScroll();
  return cmd;
}

Cmd Model::handleWindowSize(const tui::WindowSizeMsg& m) {
  core::Log("[EVENT] WindowSizeMsg: %dx%d", m.width, m.height);
  width = m.width;
  height = m.height;
  return Cmd();
}

Cmd Model::handleDismissNotice(const dismissNoticeMsg&) {
  if (modalKind() == ModalKind::Notice) closeModal();
  return Cmd();
}

Cmd Model::handleDismissYankFlash(const dismissYankFlashMsg&) {
  modes.yankFlashLine = -1;
  return Cmd();
}

void Model::syncScroll() {
  Layout L = computeLayout(*this);
  if (L.tooSmall) return;
  for (PaneGeometry* g : {&L.left, &L.right}) {
    if (g->box.empty()) continue;
    if (g->view.rows)
      filter.offset = g->view.offset;
    else
      panes.byID(g->view.pane->ID).Offset = g->view.offset;
  }
}

}  // namespace ui
