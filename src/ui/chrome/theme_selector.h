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
};

tui::Block renderThemeSelectModal(int width, const ThemeSelectDialog& d, const Styles& s);

}  // namespace ui
