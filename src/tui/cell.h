#pragma once
// Cells and the buffer every drawing function writes into.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tui/color.h"

namespace tui {

struct Style {
  Color fg, bg;
  bool bold = false, italic = false, underline = false, faint = false, reverse = false;
  bool operator==(const Style&) const = default;
};

// The text of one cell, stored inline so that cells copy without allocating
// (frames are rebuilt and copied around every render). Holds up to kCapacity
// bytes; longer text is cut at a code point boundary (a grapheme that long is
// a base with a pile of combining marks, the excess of which is dropped).
class CellText {
 public:
  static constexpr size_t kCapacity = 15;

  constexpr CellText() : len_(1), buf_{' '} {}
  CellText(std::string_view s) { Assign(s); }  // NOLINT: implicit on purpose
  CellText(const char* s) : CellText(std::string_view(s)) {}
  CellText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  CellText& operator=(const char* s) { return *this = std::string_view(s); }

  operator std::string_view() const { return {buf_, len_}; }  // NOLINT
  std::string_view view() const { return {buf_, len_}; }
  std::string str() const { return std::string(buf_, len_); }
  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Appends s when it fits whole; returns whether it did.
  bool Append(std::string_view s);

  friend bool operator==(const CellText& a, const CellText& b) {
    return a.len_ == b.len_ && std::memcmp(a.buf_, b.buf_, a.len_) == 0;
  }
  friend bool operator==(const CellText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const CellText& a, const char* b) { return a.view() == std::string_view(b); }

 private:
  void Assign(std::string_view s);
  uint8_t len_ = 0;
  char buf_[kCapacity] = {};
};

// One cluster of text. A wide character has width 2 and the cell right of it
// is its continuation: width 0, empty text, same style.
struct alignas(16) Cell {  // 32 bytes: whole rows copy as aligned blocks
  CellText text;
  uint8_t width = 1;
  Style style;
  bool operator==(const Cell&) const = default;

  static Cell Blank(const Style& st) { return Cell{CellText(), 1, st}; }
  bool IsContinuation() const { return width == 0; }
};

// A grid of cells; also the unit of layout (see layout.h). Every write keeps
// wide characters whole: overwriting either half of one blanks the other half.
class Buffer {
 public:
  Buffer() = default;
  Buffer(int w, int h, Style fill = {});
  // Large cell arrays are recycled through a per-thread pool: a frame builds
  // and drops several screen-sized buffers, and fresh memory for each costs
  // more than drawing into it.
  Buffer(const Buffer& o);
  Buffer(Buffer&& o) noexcept;
  Buffer& operator=(const Buffer& o);
  Buffer& operator=(Buffer&& o) noexcept;
  ~Buffer();

  int Width() const { return w_; }
  int Height() const { return h_; }
  bool InBounds(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

  // Out-of-range reads give a blank cell; out-of-range writes go nowhere.
  const Cell& At(int x, int y) const;
  Cell& At(int x, int y);
  // The cells of row y (Width() of them); y must be in range.
  const Cell* Row(int y) const { return cells_ + static_cast<size_t>(y) * static_cast<size_t>(w_); }

  // Writes one cell (width 1 or 2) keeping wide characters consistent; a
  // wide cell that does not fit before the right edge becomes a blank.
  void Set(int x, int y, const Cell& c);
  // Writes text at (x,y) clipped to maxWidth cells (-1: to the buffer's edge)
  // and returns the cells used. Control characters and invalid UTF-8 are
  // drawn as U+FFFD; a wide character cut by the clip becomes a blank.
  int PutText(int x, int y, std::string_view text, const Style& st, int maxWidth = -1);
  // Blanks with that style.
  void Fill(int x, int y, int w, int h, const Style& st);
  // Changes the style of existing cells (e.g. a highlighted row) keeping their text.
  void SetStyle(int x, int y, int w, int h, const Style& st);
  // Places src at (x,y), clipped.
  void Blit(const Buffer& src, int x, int y);
  // Places the w x h part of src at (sx,sy) at (dx,dy), clipped. With
  // `inherit`, source cells with a default foreground or background take
  // inherit's colours (content drawn into a styled box).
  void BlitRect(const Buffer& src, int sx, int sy, int w, int h, int dx, int dy,
                const Style* inherit = nullptr);
  // Size change keeping the top-left contents; new cells get `fill`.
  void Resize(int w, int h, const Style& fill = {});
  // A copy of the w x h part at (x,y) (clipped to this buffer).
  Buffer Crop(int x, int y, int w, int h) const;

  std::string RowText(int y) const;  // plain text of a row
  std::string PlainText() const;     // rows joined by '\n'

  bool operator==(const Buffer& o) const;

 private:
  Cell* RowPtr(int y) { return cells_ + static_cast<size_t>(y) * static_cast<size_t>(w_); }
  size_t Size() const { return static_cast<size_t>(w_) * static_cast<size_t>(h_); }
  void Allocate(size_t n);
  // Before cells [x0, x1) of row y are overwritten: blanks the halves of wide
  // characters that would be cut at either edge.
  void OpenSpan(int y, int x0, int x1);
  // After writing [x0, x1): a continuation at x0 or a wide lead at x1-1 whose
  // partner is outside the span becomes a blank.
  void CloseSpan(int y, int x0, int x1);

  int w_ = 0, h_ = 0;
  // Raw storage (cells are trivially copyable) so that filling and copying
  // run at memcpy speed.
  Cell* cells_ = nullptr;
  size_t cap_ = 0;
  Cell scratch_;
};

using Block = Buffer;

}  // namespace tui
