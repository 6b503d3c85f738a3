#pragma once
// Every message the interface handles. Each room declares its own messages
// in its header; a new one is added here and in the table of update.cpp.
#include <variant>

#include "tui/cmd.h"
#include "tui/events.h"
#include "ui/dialog.h"  // dismissNoticeMsg, archivePlanMsg
#include "ui/external/external.h"
#include "ui/jobs/messages.h"
#include "ui/live/live.h"
#include "ui/modes.h"   // dismissYankFlashMsg
#include "ui/overlay/sync.h"
#include "ui/preview/preview.h"
#include "ui/ssh/ssh.h"

namespace ui {

using MsgVariant = std::variant<tui::KeyMsg, tui::MouseMsg, tui::WindowSizeMsg, tui::TaskErrorMsg,  // the runtime's
                         dismissNoticeMsg, dismissYankFlashMsg,
                         archivePlanMsg, unpackPlanMsg, jobProgressMsg, jobDoneMsg, opMsg, jobQueueClosedMsg,  // jobs
                         externalOpenMsg, remoteFetchMsg, remoteUploadMsg,  // external
                         previewMsg, previewWaitMsg, dirSizeMsg,  // preview
                         sshConnectMsg, sshAddHostResultMsg, sshPassphraseMsg,  // ssh
                         liveTickMsg, paneListedMsg, listingSlowMsg, listingTickMsg,  // live
                         overlayDecodedMsg, overlayPollMsg>;  // overlay

// A message is the variant itself (std::visit and std::get_if take it as it
// is), with its copy, move and destruction compiled once in msg.cpp: every
// file that passes messages around would otherwise build them for every
// alternative again.
struct Msg : MsgVariant {
  using MsgVariant::MsgVariant;
  Msg();
  Msg(const Msg&);
  Msg(Msg&&) noexcept;
  Msg& operator=(const Msg&);
  Msg& operator=(Msg&&) noexcept;
  ~Msg();
};

using Cmd = tui::Cmd<Msg>;

}  // namespace ui
