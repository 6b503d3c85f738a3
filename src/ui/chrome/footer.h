#pragma once
// The footer row: key hints and the status; the filter bar that takes its place.
#include <string>

#include "tui/cell.h"
#include "tui/textinput.h"
#include "ui/draw/styles.h"
#include "ui/keys/keymap.h"

namespace ui {

struct FooterModes {
  bool selectMode = false, visualMode = false;
};

// Below this width the footer shows every function key in mc's short form
// ("1Help 2Ren …") and the status moves to the active pane's bottom border.
constexpr int kFullFooterWidth = 120;
bool compactFooter(int width);

tui::Block renderFooter(int width, const KeyMap& keys, const std::string& status, FooterModes modes,
                        const Styles& s);
// count: the filtered pane's matches, shown while a query is set.
tui::Block renderFilterBar(int width, const tui::TextInput& input, const std::string& query, int count,
                           const std::string& status, const Styles& s);
// The status in the active pane's bottom border, when there is no footer row.
void renderStatusInBorder(tui::Buffer& screen, int x, int y, int w, const std::string& status, const Styles& s);

}  // namespace ui
