#pragma once
// Drawing dialogs: their lines, the boxed frame and placing it over the screen.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "tui/cell.h"
#include "ui/draw/styles.h"

namespace ui {

// Lines B cells wide on the dialog's panel.
tui::Block blankLine(int B, const Colors& p);
tui::Block textLine(std::string_view text, int B, const tui::Style& st, const Colors& p);
bool isBlank(std::string_view s);

// "Label: value" lines get the label as a key and the value wrapped beside it.
tui::Block renderModalBodyLine(std::string_view line, int B, const Colors& p);
// Notes: hint words ("Enter", "Esc", …) stand out; "head to tail" lines split.
tui::Block renderModalNoteLine(std::string_view line, int B, const Colors& p);
std::optional<tui::Block> renderModalHintTokens(std::string_view line, int B, const Colors& p);
// Rows left for a dialog's scrolling part on a screen of that height, once
// the box (border and padding) and `fixedLines` of its own are counted.
inline int dialogRows(int screenHeight, int fixedLines) { return std::max(screenHeight - 4 - fixedLines, 1); }
// Boxes dialog lines: one row and two columns of padding, a double border.
tui::Block boxModal(const std::vector<tui::Block>& lines, int B, const Colors& p);
// The dialog centred over the screen; a dialog wider than the screen starts at column 0.
void overlayCenter(tui::Buffer& screen, const tui::Block& dialog);

}  // namespace ui
