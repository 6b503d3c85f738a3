#pragma once
// Every message the interface handles. Each room declares its own messages
// in its header; a new one is added here and in the table of update.cpp.
#include <variant>

#include "tui/cmd.h"
#include "tui/events.h"
#include "ui/dialog.h"  // dismissNoticeMsg
#include "ui/modes.h"   // dismissYankFlashMsg

namespace ui {

using Msg = std::variant<tui::KeyMsg, tui::MouseMsg, tui::WindowSizeMsg,  // the terminal's
                         dismissNoticeMsg, dismissYankFlashMsg>;
using Cmd = tui::Cmd<Msg>;

}  // namespace ui
