#pragma once
// Reading preview text: the pieces of the caret, the selection and copying
// that do not need the model.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ui/draw/styles.h"

namespace ui {

// "-", ".", "_", digits, ASCII letters and the basic Cyrillic letters.
bool isWordRune(char32_t r);

// A selection from (startLine, startCol) to (endLine, endCol), the end column exclusive.
struct TextRange {
  int startLine = 0, startCol = 0, endLine = 0, endCol = 0;
};
// The anchor and the caret in either order; the character under each is included.
TextRange normalizeSelection(int anchorLine, int anchorCol, int caretLine, int caretCol);

// The characters [from, to) of s, counted in code points and clamped to it.
std::string sliceRunes(std::string_view s, int from, int to);
int runeCount(std::string_view s);

// Lines split at "\n" after "\r\n" became "\n".
std::vector<std::string> splitPreviewLines(std::string_view text);

// One line of SGR text with the visible characters [from, to) redrawn in
// `st`; the colours in force after the range come back after it. Columns are
// characters (the plain line and the drawn one hold the same characters).
std::string restyleRange(std::string_view line, int from, int to, const tui::Style& st);

// Every ESC[0m becomes ESC[39;22;23;24;59;<panel background>m so resets keep
// the pane's background; left alone when the panel has no colour.
std::string keepPanelBackground(std::string_view text, const Colors& c);

// The system clipboard (wl-copy, xclip or xsel, as the session has), else
// the terminal's OSC 52 escape written between frames.
core::Status copyTextToClipboard(std::string_view text);
// Which forms of the OSC 52 escape reach the terminal: the plain one, and
// inside tmux the passthrough form when tmux allows it.
struct ClipboardRoute {
  bool plain = true, passthrough = false;
};
// Asks tmux when inside it; an error when tmux would drop every form.
core::Result<ClipboardRoute> clipboardRoute();
// The OSC 52 escapes for text along the route; an error when it is larger
// than terminals take in one escape.
core::Result<std::string> clipboardEscape(std::string_view text, ClipboardRoute route = {});

}  // namespace ui
