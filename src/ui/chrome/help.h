#pragma once
// The keyboard help dialog.
#include <string>
#include <string_view>
#include <utility>

#include "tui/cell.h"
#include "ui/modal_kind.h"

namespace ui {

struct Styles;

struct HelpDialog {
  static constexpr ModalKind kKind = ModalKind::Help;
  int scroll = 0;  // first body line shown when the help is taller than the screen
};

extern const char* const kHelpBody;
// A help line split into its keys and their description.
std::pair<std::string, std::string> splitHelpItem(std::string_view line);
// The help for a dialog of that width on a screen of that height.
tui::Block renderHelpModal(int width, int screenHeight, const HelpDialog& d, const Styles& s);

}  // namespace ui
