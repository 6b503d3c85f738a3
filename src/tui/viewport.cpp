/*
 * Holds the content as lines under a vertical offset, and every size or content change reclamps
 * that offset through SetYOffset. View draws the visible lines with DrawAnsi. When the content
 * holds escapes, it first caches the SGR style in force at each line's start, extending the cache
 * only as far down as has been drawn.
 */
#include "tui/viewport.h"

#include <algorithm>

#include "tui/layout.h"
#include "tui/width.h"

namespace tui {

void Viewport::SetSize(int w, int h) {
  width_ = std::max(w, 0);
  height_ = std::max(h, 0);
  // A new height changes MaxYOffset. With 10 lines, height 4 and offset 6, growing to height 8
  // leaves offset 2.
  SetYOffset(yOffset_);
}

void Viewport::SetContent(std::string_view content) {
  std::string text = ExpandTabs(content);
  lines_.clear();
  for (std::string_view l : SplitLines(text)) lines_.emplace_back(l);
  hasEscapes_ = text.find('\x1b') != std::string::npos;
  // The cached start styles describe the old lines, so they are dropped.
  startStyles_.clear();
  SetYOffset(yOffset_);
}

int Viewport::MaxYOffset() const { return std::max(TotalLines() - height_, 0); }

void Viewport::SetYOffset(int y) { yOffset_ = std::clamp(y, 0, MaxYOffset()); }

std::vector<std::string> Viewport::VisibleLines() const {
  int top = std::min(yOffset_, TotalLines());
  int bottom = std::min(top + height_, TotalLines());
  return std::vector<std::string>(lines_.begin() + top, lines_.begin() + bottom);
}

Block Viewport::View(const Style& base) const {
  Block out(width_, height_, base);
  int top = std::min(yOffset_, TotalLines());
  int bottom = std::min(top + height_, TotalLines());
  if (hasEscapes_) {
    // Worked out only as far down as has been shown: a long text's first frame
    // does not pay for the lines below it.
    if (!(stylesBase_ == base)) startStyles_.clear();
    // The start styles are worked out from the base, so a different base invalidates them.
    stylesBase_ = base;
    if (startStyles_.empty() && bottom > 0) startStyles_.push_back(base);
    while (static_cast<int>(startStyles_.size()) < bottom) {
      Style st = startStyles_.back();
      // Entry k is the state after applying line k-1 to entry k-1; entry 0 is the base itself.
      SgrState(lines_[startStyles_.size() - 1], base, st);
      startStyles_.push_back(st);
    }
  }
  for (int i = top; i < bottom; ++i) {
    Style st = hasEscapes_ ? startStyles_[static_cast<size_t>(i)] : base;
    DrawAnsi(out, 0, i - top, lines_[static_cast<size_t>(i)], base, st, width_);
  }
  return out;
}

}  // namespace tui
