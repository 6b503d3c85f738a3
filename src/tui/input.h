#pragma once
// The input parser: a pure state machine, bytes from the terminal in, key and
// mouse events out. It knows nothing of time: when HasPending() is true after
// a Feed, the caller waits a short while for more bytes and calls Flush() if
// none come (that is how a lone Esc is told from the start of a sequence).
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/events.h"

namespace tui {

using InputEvent = std::variant<KeyMsg, MouseMsg>;

class InputParser {
 public:
  // Parses as much of the bytes seen so far as forms whole events.
  void Feed(std::string_view bytes, std::vector<InputEvent>& out);
  // Bytes are held back waiting for the rest of a sequence or paste.
  bool HasPending() const { return !buf_.empty() || (inPaste_ && !paste_.empty()); }
  // Inside a bracketed paste (its end may be far away; wait longer).
  bool InPaste() const { return inPaste_; }
  // No more bytes are coming soon: held bytes become events as they stand
  // (Esc alone is the Esc key). A paste whose end has not come yet is
  // delivered as far as it arrived and stays a paste: what follows until its
  // end marker is paste text too, never keys.
  void Flush(std::vector<InputEvent>& out);
  // Forgets everything held (after the terminal was handed to another program).
  void Reset();
  // The next bytes may be the rest of a mouse report whose start went to
  // another program ("2;5m" of ESC [ < 0 ; 1 2 ; 5 m): such a rest is dropped
  // instead of typed as keys. Only the first bytes that arrive together are
  // looked at; keys typed one by one never match.
  void DropReportTail() { reportTail_ = true; }

 private:
  // Parses one event at buf_[pos]; returns bytes consumed, or 0 when the
  // bytes are a prefix of a longer sequence and `final` is false.
  size_t parseOne(size_t pos, bool final, std::vector<InputEvent>& out);
  size_t parseEsc(size_t pos, bool final, std::vector<InputEvent>& out);
  size_t parseCsi(size_t pos, size_t start, bool alt, bool final, std::vector<InputEvent>& out);
  size_t parseSs3(size_t pos, size_t start, bool alt, bool final, std::vector<InputEvent>& out);
  // Length of a string sequence (ESC P/]/_/^/X ... ST) at pos, or 0 when its
  // end has not arrived yet.
  size_t skipString(size_t pos, bool final);
  // Skips what is left of a sequence that was dropped; returns the bytes
  // consumed, or npos when the bytes at hand cannot tell yet.
  size_t skipDropped(size_t pos, bool final);
  // Length of the rest of a mouse report at pos (0 when there is none), or
  // npos when the bytes at hand cannot tell yet.
  size_t reportTailAt(size_t pos, bool final) const;
  void run(bool final, std::vector<InputEvent>& out);
  void takePaste(std::vector<InputEvent>& out);
  // Delivers the paste text gathered so far; `whole` when its end came.
  void sendPaste(bool whole, std::vector<InputEvent>& out);

  std::string buf_;
  bool inPaste_ = false;
  std::string paste_;
  bool pasteSent_ = false;   // part of this paste went out already
  bool pasteCr_ = false;     // the last part sent ended in CR (a CR LF may be split)
  // A sequence too long to be one was dropped; the rest of it, which may
  // still be on its way, is skipped up to its end.
  enum class Dropped { None, Csi, String };
  Dropped dropped_ = Dropped::None;
  bool reportTail_ = false;
};

// The key name of a code point typed with modifiers ("ctrl+a", "alt+й", "enter").
KeyMsg KeyForRune(char32_t cp, bool ctrl, bool alt, bool shift);

}  // namespace tui
