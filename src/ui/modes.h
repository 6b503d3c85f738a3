#pragma once
// The display modes and the rules between them: the visual selection lives
// inside the caret, and the state to return to lives inside view mode, so
// neither can outlast what it belongs to. Every change of mode goes through
// these transitions, so each mode ends the same way wherever it is ended.
#include <algorithm>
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

class Modes {
 public:
  bool infoMode() const { return info_; }
  bool selectMode() const { return select_; }
  bool cursorMode() const { return caret_.has_value(); }
  bool visualMode() const { return caret_ && caret_->visual; }
  bool viewMode() const { return view_.has_value(); }
  bool pendingY() const { return caret_ && caret_->pendingY; }
  // The caret while caret mode is on, else null; its moves are the text view's.
  const Caret* caret() const { return caret_ ? &*caret_ : nullptr; }
  Caret* caret() { return caret_ ? &*caret_ : nullptr; }
  int yankFlashLine() const { return yankFlashLine_; }
  // Where the caret stood when caret mode was last turned off.
  int lastCaretCol() const { return lastCaretCol_; }

  void enterInfo() { info_ = true; }
  // Info mode off, and the text modes that live inside it with it. Returns
  // whether text selection was on (the mouse is ours again).
  bool leaveInfo() {
    const bool wasSelect = select_;
    info_ = select_ = false;
    caret_.reset();
    return wasSelect;
  }
  // selectText: the mouse goes to the terminal over a text preview.
  void enterView(bool selectText) {
    view_ = ViewModeState{info_};
    info_ = true;
    select_ = selectText;
    if (caret_) caret_->visual.reset();
  }
  // Back to the info mode view mode began with.
  void leaveView() {
    if (!view_) return;
    info_ = view_->prevInfo;
    view_.reset();
    select_ = false;
    if (caret_) caret_->visual.reset();
  }
  void setSelect(bool on) { select_ = on; }
  void enterCaret(int line, int col) {
    caret_.emplace();
    caret_->line = line;
    caret_->col = col;
  }
  // Caret mode off, remembering the caret's column for the next time.
  void leaveCaret() {
    if (!caret_) return;
    lastCaretCol_ = caret_->col;
    caret_.reset();
  }
  // The caret goes without being remembered (its text went away).
  void dropCaret() { caret_.reset(); }
  // Visual selection from where the caret stands; with caret mode off the
  // caret starts at the head of line top. last: the text's last line.
  void enterVisual(int top, int last) {
    if (!caret_) enterCaret(std::clamp(top, 0, last), 0);
    caret_->visual = VisualSelection{std::clamp(caret_->line, 0, last), caret_->col};
  }
  void leaveVisual() {
    if (caret_) caret_->visual.reset();
  }
  void setPendingY(bool on) {
    if (caret_) caret_->pendingY = on;
  }
  void flashYank(int line) { yankFlashLine_ = line; }
  void endYankFlash() { yankFlashLine_ = -1; }

 private:
  bool info_ = false;
  bool select_ = false;  // text selection with the terminal's own mouse handling
  std::optional<Caret> caret_;
  std::optional<ViewModeState> view_;
  int yankFlashLine_ = -1;  // preview line highlighted after a yank; -1 for none
  int lastCaretCol_ = 0;
};

}  // namespace ui
