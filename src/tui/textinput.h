#pragma once
// A single-line text input: placeholder, character limit, display width with
// horizontal scrolling, focus, masked echo and the usual editing keys.
#include <string>
#include <string_view>

#include "tui/cell.h"
#include "tui/events.h"

namespace tui {

enum class EchoMode { Normal, Password, None };

class TextInput {
 public:
  TextInput() = default;

  void SetPlaceholder(std::string_view s) { placeholder_ = s; }
  const std::string& Placeholder() const { return placeholder_; }
  // Drawn before the value; empty unless set.
  void SetPrompt(std::string_view s) { prompt_ = s; }
  const std::string& Prompt() const { return prompt_; }
  // Most characters (code points) the value may hold; 0 for no limit.
  void SetCharLimit(int n);
  int CharLimit() const { return charLimit_; }
  // Cells of the value shown at once (the cursor gets one more cell at the
  // end); 0 shows the whole value.
  void SetWidth(int cells);
  int Width() const { return width_; }
  // Password echoes every character as `mask`; None shows nothing.
  void SetEchoMode(EchoMode m, std::string_view mask = "\xE2\x80\xA2");
  EchoMode Echo() const { return echo_; }

  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool Focused() const { return focused_; }

  // Bytes that are not valid UTF-8 survive a SetValue/Value round trip (a
  // file name is renamed by what it really is); they are shown as U+FFFD.
  void SetValue(std::string_view v);
  std::string Value() const;
  void Reset() { SetValue(""); }

  int Position() const { return pos_; }  // cursor, in code points
  void SetCursor(int pos);
  void CursorStart() { SetCursor(0); }
  void CursorEnd() { SetCursor(static_cast<int>(runes_.size())); }

  // Handles one key or paste while focused; true when the input used it.
  // Typed and pasted text loses its control characters (a pasted line break
  // or tab becomes a space).
  bool Update(const KeyMsg& key);

  // One row: the prompt, then Width()+1 cells (or the value and the cursor
  // cell when the width is 0). The cursor is drawn only while focused.
  Block View(const Style& text, const Style& placeholder, const Style& cursor) const;

 private:
  void Insert(std::u32string_view rs);
  void DeleteRange(size_t from, size_t to);
  size_t WordLeft() const;
  size_t WordRight() const;
  int RuneCells(size_t i) const;
  void Reflow();

  std::u32string runes_;
  int pos_ = 0;
  int offset_ = 0;  // first rune shown
  std::string placeholder_, prompt_;
  int charLimit_ = 0, width_ = 0;
  EchoMode echo_ = EchoMode::Normal;
  std::string mask_ = "\xE2\x80\xA2";
  bool focused_ = false;
};

}  // namespace tui
