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
          [&](const tui::MouseMsg& m) { return handleMouse(m); },                    // mouse/mouse.cpp
          [&](const tui::WindowSizeMsg& m) { return handleWindowSize(m); },          // here
          [&](const tui::TaskErrorMsg& m) { return handleTaskError(m); },            // here
          [&](const dismissNoticeMsg& m) { return handleDismissNotice(m); },         // here
          [&](const dismissYankFlashMsg& m) { return handleDismissYankFlash(m); },   // here
          [&](const previewMsg& m) { return handlePreview(m); },                     // preview/load.cpp
          [&](const previewWaitMsg& m) { return handlePreviewWait(m); },             // preview/load.cpp
          [&](const dirSizeMsg& m) { return handleDirSizeMsg(m); },                  // preview/info.cpp
          [&](const archivePlanMsg& m) { return handleArchivePlan(m); },             // dialogs/requests.cpp
          [&](const unpackPlanMsg& m) { return handleUnpackPlan(m); },               // dialogs/requests.cpp
          [&](const jobProgressMsg& m) { return handleJobProgress(m); },             // jobs/end.cpp
          [&](const jobDoneMsg& m) { return handleJobDone(m); },                     // jobs/end.cpp
          [&](const opMsg& m) {
            if (m.kind == FileOp::EditorClosed || m.kind == FileOp::ExecutableClosed)
              return handleProgramClosed(m);  // external/external.cpp
            return handleOp(m);               // jobs/end.cpp
          },
          [&](const jobQueueClosedMsg&) { return Cmd(); },                           // the program is ending
          [&](const externalOpenMsg& m) { return handleExternalOpen(m); },           // external/external.cpp
          [&](const remoteFetchMsg& m) { return handleRemoteFetch(m); },             // external/external.cpp
          [&](const remoteUploadMsg& m) { return handleRemoteUpload(m); },           // external/external.cpp
          [&](const sshConnectMsg& m) { return handleSSHConnect(m); },               // ssh/ssh.cpp
          [&](const sshAddHostResultMsg& m) { return handleSSHAddHostResult(m); },   // ssh/dialog.cpp
          [&](const sshPassphraseMsg& m) { return handleSSHPassphrase(m); },         // ssh/dialog.cpp
          [&](const liveTickMsg& m) { return handleLiveTick(m); },                   // live/live.cpp
          [&](const paneListedMsg& m) { return handlePaneListed(m); },               // live/listing.cpp
          [&](const listingSlowMsg& m) { return handleListingSlow(m); },             // live/listing.cpp
          [&](const listingTickMsg& m) { return handleListingTick(m); },             // live/listing.cpp
          [&](const overlayDecodedMsg& m) { return handleOverlayDecoded(m); },       // overlay/sync.cpp
          [&](const overlayPollMsg& m) { return handleOverlayPoll(m); },             // overlay/sync.cpp
      },
      msg);
  syncScroll();
  cmd = Cmd::Batch({std::move(cmd), syncWatches(), takeListingCmds()});
  // A full repaint clears the screen, and the terminal's pictures with it.
  if (std::holds_alternative<tui::WindowSizeMsg>(msg) || cmd.Has(tui::CmdKind::Repaint)) overlay->screenCleared();
  // Its escapes reach the terminal right after the next frame.
  return Cmd::Batch({std::move(cmd), syncImageOverlay()});
}

Cmd Model::handleWindowSize(const tui::WindowSizeMsg& m) {
  core::Log("[EVENT] WindowSizeMsg: %dx%d", m.width, m.height);
  width = m.width;
  height = m.height;
  resizePreview();
  syncPreviewContent();
  return Cmd();
}

Cmd Model::handleTaskError(const tui::TaskErrorMsg& m) {
  core::Log("[ERROR] %s", m.err.Message());
  status = m.err.Message();
  busy = false;  // the failed task may have been the step busy waited for
  return Cmd();
}

Cmd Model::handleDismissNotice(const dismissNoticeMsg& m) {
  // A tick left over from an earlier notice must not close a later one.
  if (auto* n = std::get_if<NoticeDialog>(&dialog); n && n->id == m.notice) closeModal();
  return Cmd();
}

Cmd Model::handleDismissYankFlash(const dismissYankFlashMsg&) {
  modes.endYankFlash();
  syncPreviewContent();
  return Cmd();
}

void Model::syncScroll() {
  Layout L = computeLayout(*this);
  if (L.tooSmall) return;
  for (PaneGeometry* g : {&L.left, &L.right}) {
    if (g->box.empty()) continue;
    if (g->view.rows)
      filter.SetOffset(g->view.offset);
    else
      panes.byID(g->view.pane->ID).Offset = g->view.offset;
  }
}

}  // namespace ui
