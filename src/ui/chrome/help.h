#pragma once
// The keyboard help dialog.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/cell.h"
#include "ui/modal_kind.h"

namespace ui {

struct Styles;

struct KeyMap;

struct HelpDialog {
  static constexpr ModalKind kKind = ModalKind::Help;
  std::string body;  // written from the key map when the help opens
  std::string note;
  int scroll = 0;  // first body line shown when the help is taller than the screen
};

// The label a key name gets in hints: "f5" -> "F5", "ctrl+r" -> "Ctrl+r", " " -> "Space".
std::string keyLabel(std::string_view name);
// Every key of the binding, labelled, joined with " / ".
std::string bindingLabel(const std::vector<std::string>& keys);
// The help's text: headers, and items of "  keys  description" for every
// binding of the map (so a rebound key shows its own name).
std::string helpBody(const KeyMap& keys);
// A help line split into its keys and their description.
std::pair<std::string, std::string> splitHelpItem(std::string_view line);
// The help for a dialog of that width on a screen of that height.
tui::Block renderHelpModal(int width, int screenHeight, const HelpDialog& d, const Styles& s);

}  // namespace ui
