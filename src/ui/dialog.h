#pragma once
// The open dialog: one record per kind of dialog, each holding its own
// state. A new dialog adds its record to `Dialog` and a line to each visit
// over it (drawing in dialog.cpp, keys in keys/routing.cpp).
#include <string>
#include <type_traits>
#include <variant>

#include "ui/chrome/help.h"
#include "ui/chrome/theme_selector.h"
#include "ui/modal_kind.h"

namespace ui {

// Closes a notice when it is still the open dialog.
struct dismissNoticeMsg {};

// A title, a text and an optional note; closes on Confirm, Cancel or "q".
struct NoticeDialog {
  static constexpr ModalKind kKind = ModalKind::Notice;
  std::string title;
  std::string body;  // lines separated by "\n"
  std::string note;
};

using Dialog = std::variant<std::monostate, NoticeDialog, HelpDialog, ThemeSelectDialog>;

inline ModalKind modalKind(const Dialog& d) {
  return std::visit(
      [](const auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
          return ModalKind::None;
        else
          return std::decay_t<decltype(r)>::kKind;
      },
      d);
}

// The open dialog drawn for a screen of that width (not yet placed on it).
tui::Block renderModal(const Dialog& d, int screenWidth, const Styles& s);

}  // namespace ui
