#pragma once
// Boxes and layout: blocks of cells built from text, framed, padded, aligned,
// joined and placed over each other.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tui/cell.h"
#include "tui/width.h"

namespace tui {

// Text with SGR escapes (e.g. highlighted previews) drawn over a base style,
// one row per line, as wide as the widest line. Resets go back to `base`;
// escapes other than SGR are dropped; tabs become four spaces.
Block AnsiText(std::string_view sgrText, const Style& base);
// Draws one line of SGR text at (x,y), clipped to maxWidth cells (-1: to the
// edge); `state` is the style in force and is updated by the line's escapes.
// Returns the cells used.
int DrawAnsi(Buffer& out, int x, int y, std::string_view line, const Style& base, Style& state,
             int maxWidth = -1);
// Visible cells of one line of SGR text (escapes count nothing).
int AnsiWidth(std::string_view line);
// The text without its escapes (lines kept; CRLF becomes LF).
std::string StripAnsi(std::string_view text);
// Applies a line's SGR escapes to `state` without drawing anything.
void SgrState(std::string_view line, const Style& base, Style& state);
// Plain (possibly multi-line) text in one style, as wide as its widest line.
Block Text(std::string_view text, const Style& st);
// The SGR escape for `st`, starting with a reset, colours as 24-bit values:
// for building SGR text such as a highlighted caret line. Drawn by AnsiText,
// what st leaves unset (default colours, attributes off) falls back to the base.
std::string StyleSgr(const Style& st);
// text between StyleSgr(st) and a reset.
std::string Styled(std::string_view text, const Style& st);
// Applies the SGR parameters of one "ESC [ params m" sequence to st.
void ApplySgr(std::string_view params, const Style& base, Style& st);

enum class Align { Start, Center, End };  // left/top, centre, right/bottom
enum class BorderSet { None, Normal, Rounded, Thick, Double };

struct BorderChars {
  std::string_view top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight;
};
BorderChars BorderCharsOf(BorderSet set);

// Like a CSS box: content -> padding -> border.
//
// width/height are the outer size including padding and border; content is
// cut or padded to make it exact. With -1 the box fits its content, capped
// by maxWidth/maxHeight (also outer sizes). Render(text) word-wraps the text
// to the inner width when width or maxWidth is set, and aligns each line on
// its own; Render(block) aligns the block as a whole. Content cells with a
// default foreground or background take the box style's colours.
struct BoxStyle {
  Style style;  // text style and background for content and padding
  int width = -1, height = -1, maxHeight = -1, maxWidth = -1;
  int padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
  Align alignH = Align::Start, alignV = Align::Start;
  BorderSet border = BorderSet::None;
  bool borderTop = true, borderRight = true, borderBottom = true, borderLeft = true;
  Style borderStyle;  // fg = border colour, bg = its background (default: the box's)

  Block Render(const Block& content) const;
  Block Render(std::string_view text) const;  // text in `style`

  // Chainable setters for the common cases.
  BoxStyle& Padding(int vertical, int horizontal) {
    padTop = padBottom = vertical;
    padLeft = padRight = horizontal;
    return *this;
  }
  BoxStyle& Border(BorderSet set, const Style& st) {
    border = set;
    borderStyle = st;
    return *this;
  }
  BoxStyle& Sides(bool top, bool right, bool bottom, bool left) {
    borderTop = top;
    borderRight = right;
    borderBottom = bottom;
    borderLeft = left;
    return *this;
  }
};

// A reference to a block in a braced list, so that JoinHorizontal(a, {x, y})
// reads x and y where they are instead of copying them into a vector. Only
// valid for the duration of the call it is passed to.
class BlockRef {
 public:
  BlockRef(const Block& b) : b_(&b) {}  // NOLINT: implicit on purpose
  const Block& operator*() const { return *b_; }
  const Block* operator->() const { return b_; }

 private:
  const Block* b_;
};

// Side by side; shorter blocks are aligned vertically and the rest left blank.
Block JoinHorizontal(Align vertical, const std::vector<Block>& blocks);
Block JoinHorizontal(Align vertical, std::initializer_list<BlockRef> blocks);
// Stacked; narrower blocks are aligned horizontally and the rest left blank.
Block JoinVertical(Align horizontal, const std::vector<Block>& blocks);
Block JoinVertical(Align horizontal, std::initializer_list<BlockRef> blocks);
// b aligned inside a w x h block filled with `fill` (b is cut when larger).
Block Place(int w, int h, Align h_, Align v_, const Block& b, const Style& fill);
// Draws top over base with its top-left corner at (x,y), clipped.
void Overlay(Block& base, const Block& top, int x, int y);
// top centred over base: left = max((W-w)/2, 0), top = max((H-h)/2, 0).
Block OverlayCenter(Block base, const Block& top);

}  // namespace tui
