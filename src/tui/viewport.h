#pragma once
// A scrolling window over lines of text that may carry SGR escapes.
#include <string>
#include <string_view>
#include <vector>

#include "tui/cell.h"

namespace tui {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int w, int h) { SetSize(w, h); }

  void SetSize(int w, int h);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Lines split at '\n' (CRLF too); tabs become four spaces. Colours set by
  // one line carry into the next, as on a terminal.
  void SetContent(std::string_view content);
  int TotalLines() const { return static_cast<int>(lines_.size()); }

  // The offset is kept within [0, TotalLines() - Height()].
  int YOffset() const { return yOffset_; }
  void SetYOffset(int y);
  void LineUp(int n = 1) { SetYOffset(yOffset_ - n); }
  void LineDown(int n = 1) { SetYOffset(yOffset_ + n); }
  void PageUp() { LineUp(height_ > 0 ? height_ : 1); }
  void PageDown() { LineDown(height_ > 0 ? height_ : 1); }
  void GotoTop() { SetYOffset(0); }
  void GotoBottom() { SetYOffset(MaxYOffset()); }
  bool AtTop() const { return yOffset_ <= 0; }
  bool AtBottom() const { return yOffset_ >= MaxYOffset(); }
  int MaxYOffset() const;

  // The lines now shown, as given (escapes kept).
  std::vector<std::string> VisibleLines() const;
  // Width x Height cells over `base`; lines are cut at the width.
  Block View(const Style& base) const;

 private:
  int width_ = 0, height_ = 0, yOffset_ = 0;
  std::vector<std::string> lines_;
  bool hasEscapes_ = false;
  // The SGR state at the start of each line down to the lowest one drawn, for
  // the base style last drawn over (worked out once per content and base, not
  // every frame).
  mutable std::vector<Style> startStyles_;
  mutable Style stylesBase_;
};

}  // namespace tui
