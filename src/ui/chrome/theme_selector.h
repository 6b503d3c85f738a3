#pragma once
// The theme selector: every theme with a swatch; moving previews it, Enter
// keeps and saves it, Esc returns to the theme in use before.
#include <string>
#include <vector>

#include "tui/cell.h"
#include "ui/modal_kind.h"

namespace ui {

struct Styles;

struct ThemeSelectDialog {
  static constexpr ModalKind kKind = ModalKind::ThemeSelect;
  std::vector<std::string> names;
  int cursor = 0;
  std::string original;
  int offset = 0;  // first name shown when the list is taller than the screen
};

// Rows the names get on a screen of that height.
int themeSelectRows(int screenHeight);
tui::Block renderThemeSelectModal(int width, int screenHeight, const ThemeSelectDialog& d, const Styles& s);

}  // namespace ui
