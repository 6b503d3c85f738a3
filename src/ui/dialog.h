#pragma once
// The open dialog: one record per kind of dialog, each holding its own
// state. A new dialog adds its record to `Dialog` and a line to each visit
// over it (drawing in dialog.cpp, keys in keys/routing.cpp).
#include <string>
#include <type_traits>
#include <variant>

#include "ui/chrome/help.h"
#include "ui/chrome/theme_selector.h"
#include "ui/dialogs/dialogs.h"
#include "ui/modal_kind.h"
#include "ui/ssh/ssh.h"

namespace ui {

// Closes the notice it was set for when that is still the open dialog.
struct dismissNoticeMsg {
  int notice = 0;
};

// A title, a text and an optional note; closes on Confirm, Cancel or "q".
struct NoticeDialog {
  static constexpr ModalKind kKind = ModalKind::Notice;
  std::string title;
  std::string body;  // lines separated by "\n"
  std::string note;
  int id = 0;  // a dismiss tick closes only the notice it was set for
};

using Dialog = std::variant<std::monostate, NoticeDialog, HelpDialog, ThemeSelectDialog, MkdirDialog, RenameDialog,
                            ConfirmDialog, ArchiveDialog, ProgressDialog,
                            SSHConnectDialog, HostKeyDialog, PassphraseDialog>;

inline ModalKind modalKind(const Dialog& d) {
  return std::visit(
      [](const auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
          return ModalKind::None;
        else if constexpr (std::is_same_v<std::decay_t<decltype(r)>, ProgressDialog>)
          return r.kind();
        else
          return std::decay_t<decltype(r)>::kKind;
      },
      d);
}

struct JobsState;

// The open dialog drawn for a screen of that size (not yet placed on it);
// the progress dialog draws the running job of its lane.
tui::Block renderModal(const Dialog& d, int screenWidth, int screenHeight, const Styles& s,
                       const JobsState* jobs = nullptr);

}  // namespace ui
