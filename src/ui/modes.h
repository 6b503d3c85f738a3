#pragma once
// The display modes and the rules between them: the visual selection lives
// inside the caret, and the state to return to lives inside view mode, so
// neither can outlast what it belongs to.
#include <optional>

namespace ui {

// Ends the highlight of a copied preview line.
struct dismissYankFlashMsg {};

struct VisualSelection {
  int anchorLine = 0, anchorCol = 0;
};

struct Caret {
  int line = 0, col = 0;
  std::optional<VisualSelection> visual;
  bool pendingY = false;  // the first "y" of "yy"
  int xOffset = 0;         // first character shown of each line (unwrapped text)
};

struct ViewModeState {
  bool prevInfo = false;  // info mode as it was before view mode began
};

struct Modes {
  bool info = false;
  bool select = false;  // text selection with the terminal's own mouse handling
  std::optional<Caret> caret;
  std::optional<ViewModeState> view;
  int yankFlashLine = -1;  // preview line highlighted after a yank; -1 for none

  bool infoMode() const { return info; }
  bool selectMode() const { return select; }
  bool cursorMode() const { return caret.has_value(); }
  bool visualMode() const { return caret && caret->visual; }
  bool viewMode() const { return view.has_value(); }
  bool pendingY() const { return caret && caret->pendingY; }
};

}  // namespace ui
