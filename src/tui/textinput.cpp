/*
 * Keeps the value as code points (runes_), with a cursor position pos_ and a scroll offset
 * offset_, both counted in runes. Each edit or setting change (SetValue, SetCursor, Insert,
 * DeleteRange, width, limit or echo) ends in Reflow, which clamps the cursor and slides offset_ so
 * the cursor's cell fits the width. Update turns key names into those edits and cursor moves. View
 * draws the prompt, then the clusters from offset_ onward, styling the cursor's cell while
 * focused.
 */
#include "tui/textinput.h"

#include <algorithm>

#include "core/text.h"
#include "tui/width.h"

namespace tui {
namespace {

// Bytes that are not UTF-8 are kept as lone surrogates U+DC80..U+DCFF, which
// valid UTF-8 can never produce, so Value() gives the original bytes back.
constexpr char32_t kEscapeBase = 0xDC00;
// Only offsets 0x80..0xFF are used, because only bytes at or above 0x80 can fail to decode; byte
// 0xFF is held as 0xDCFF.
bool IsEscapedByte(char32_t r) { return r >= 0xDC80 && r <= 0xDCFF; }

bool IsSpace(char32_t r) { return core::IsSpaceRune(r); }

// Typed or pasted text as runes: control characters dropped, and for a paste
// line breaks and tabs turned into spaces (the value is one line).
std::u32string Sanitize(std::string_view s, bool paste) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = core::DecodeRune(s.substr(i), &cp);
    i += n;
    // A CRLF pair gives one space: pasted "a\r\nb" becomes "a b", not "a  b".
    if (paste && (cp == '\n' || cp == '\t' || cp == '\r')) {
      if (cp == '\r' && i < s.size() && s[i] == '\n') ++i;
      out.push_back(' ');
      continue;
    }
    // IsControlRune also covers line and paragraph separators and bidirectional controls, so
    // typing or pasting drops those as well.
    if (IsControlRune(cp)) continue;
    out.push_back(cp);
  }
  return out;
}

std::string DisplayRune(char32_t r) {
  // Escaped bytes and control runes are drawn as the replacement text, never as their raw bytes.
  if (IsEscapedByte(r) || IsControlRune(r)) return std::string(kReplacementText);
  return core::EncodeRune(r);
}

}  // namespace

void TextInput::SetCharLimit(int n) {
  charLimit_ = std::max(n, 0);
  // Lowering the limit below the current length cuts the tail; SetCursor then pulls the cursor
  // back inside the shorter value and reflows.
  if (charLimit_ > 0 && runes_.size() > static_cast<size_t>(charLimit_)) runes_.resize(static_cast<size_t>(charLimit_));
  SetCursor(pos_);
}

void TextInput::SetWidth(int cells) {
  width_ = std::max(cells, 0);
  Reflow();
}

void TextInput::SetEchoMode(EchoMode m, std::string_view mask) {
  echo_ = m;
  mask_ = mask;
  Reflow();
}

void TextInput::SetValue(std::string_view v) {
  runes_.clear();
  for (size_t i = 0; i < v.size();) {
    char32_t cp;
    size_t n = core::DecodeRune(v.substr(i), &cp);
    // A one-byte replacement means that byte did not decode. A real U+FFFD is three bytes in
    // UTF-8, so it is kept as itself.
    if (cp == kReplacementRune && n == 1) cp = kEscapeBase + static_cast<unsigned char>(v[i]);
    runes_.push_back(cp);
    i += n;
  }
  if (charLimit_ > 0 && runes_.size() > static_cast<size_t>(charLimit_)) runes_.resize(static_cast<size_t>(charLimit_));
  pos_ = static_cast<int>(runes_.size());
  Reflow();
}

std::string TextInput::Value() const {
  std::string out;
  // Each rune gives at least one byte, so the rune count is a lower bound on the size.
  out.reserve(runes_.size());
  for (char32_t r : runes_) {
    if (IsEscapedByte(r))
      out.push_back(static_cast<char>(r - kEscapeBase));
    else
      core::AppendRune(out, r);
  }
  return out;
}

void TextInput::SetCursor(int pos) {
  pos_ = std::clamp(pos, 0, static_cast<int>(runes_.size()));
  Reflow();
}

void TextInput::Insert(std::u32string_view rs) {
  if (charLimit_ > 0) {
    // Room is worked out without unsigned underflow when the value is already at the limit. With
    // limit 5 and 3 runes, pasting "abcd" inserts only "ab".
    size_t room = runes_.size() >= static_cast<size_t>(charLimit_) ? 0 : static_cast<size_t>(charLimit_) - runes_.size();
    rs = rs.substr(0, room);
  }
  runes_.insert(static_cast<size_t>(pos_), rs);
  pos_ += static_cast<int>(rs.size());
  Reflow();
}

void TextInput::DeleteRange(size_t from, size_t to) {
  // An empty or reversed range changes nothing, not even the cursor.
  if (from >= to) return;
  runes_.erase(from, to - from);
  // The cursor lands where the removed range began, which suits both backspace and forward
  // deletion.
  pos_ = static_cast<int>(from);
  Reflow();
}

size_t TextInput::WordLeft() const {
  // A masked value does not give its word boundaries away.
  if (echo_ != EchoMode::Normal) return 0;
  // Skips spaces, then the word before them. With "foo  bar" and the cursor at 5, the spaces take
  // it to 3 and "foo" takes it to 0.
  size_t i = static_cast<size_t>(pos_);
  while (i > 0 && IsSpace(runes_[i - 1])) --i;
  while (i > 0 && !IsSpace(runes_[i - 1])) --i;
  return i;
}

size_t TextInput::WordRight() const {
  // In a masked field the word moves reach the end, just as WordLeft reaches 0.
  if (echo_ != EchoMode::Normal) return runes_.size();
  size_t i = static_cast<size_t>(pos_);
  while (i < runes_.size() && IsSpace(runes_[i])) ++i;
  while (i < runes_.size() && !IsSpace(runes_[i])) ++i;
  return i;
}

bool TextInput::Update(const KeyMsg& key) {
  // An unfocused input uses nothing and returns false, so the caller can handle the key.
  if (!focused_) return false;
  if (key.paste) {
    Insert(Sanitize(key.text, true));
    return true;
  }
  const std::string& k = key.name;
  // p is read before any edit; each branch makes at most one edit, so it stays current.
  auto p = static_cast<size_t>(pos_);
  if (k == "left" || k == "ctrl+b") {
    SetCursor(pos_ - 1);
  } else if (k == "right" || k == "ctrl+f") {
    SetCursor(pos_ + 1);
  } else if (k == "home" || k == "ctrl+a") {
    CursorStart();
  } else if (k == "end" || k == "ctrl+e") {
    CursorEnd();
  } else if (k == "backspace" || k == "ctrl+h") {
    if (p > 0) DeleteRange(p - 1, p);
  } else if (k == "delete" || k == "ctrl+d") {
    if (p < runes_.size()) DeleteRange(p, p + 1);
  } else if (k == "ctrl+u") {
    DeleteRange(0, p);
  } else if (k == "ctrl+k") {
    DeleteRange(p, runes_.size());
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    DeleteRange(WordLeft(), p);
  } else if (k == "alt+d" || k == "alt+delete") {
    size_t to = WordRight();
    DeleteRange(p, to);
  } else if (k == "alt+b" || k == "alt+left" || k == "ctrl+left") {
    SetCursor(static_cast<int>(WordLeft()));
  } else if (k == "alt+f" || k == "alt+right" || k == "ctrl+right") {
    SetCursor(static_cast<int>(WordRight()));
  } else {
    // Typed characters; other keys (enter, esc, alt and ctrl combinations)
    // are left to the caller.
    if (key.alt || k.starts_with("ctrl+")) return false;
    std::string_view typed = key.text;
    // A key made up by name only ("x") types its name when that is one character.
    if (typed.empty() && core::Utf8Length(k) == 1) typed = k;
    std::u32string rs = Sanitize(typed, false);
    // Text made only of control characters counts as unused.
    if (rs.empty()) return false;
    Insert(rs);
  }
  return true;
}

int TextInput::RuneCells(size_t i) const {
  switch (echo_) {
    case EchoMode::None: return 0;
    // With Password every rune takes the mask's width; with None every rune takes 0 cells, so
    // nothing scrolls.
    case EchoMode::Password: return StringWidth(mask_);
    case EchoMode::Normal: break;
  }
  char32_t r = runes_[i];
  // An escaped byte takes one cell, the width of the replacement it is drawn as.
  if (IsEscapedByte(r)) return 1;
  return RuneWidth(r);
}

void TextInput::Reflow() {
  // Clamped first so the casts to size_t below never see a negative value.
  pos_ = std::clamp(pos_, 0, static_cast<int>(runes_.size()));
  offset_ = std::clamp(offset_, 0, pos_);
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  auto cells = [&](size_t a, size_t b) {
    int w = 0;
    for (size_t i = a; i < b; ++i) w += RuneCells(i);
    return w;
  };
  auto n = runes_.size();
  // Example: width 5, "abcdefgh" all one-cell runes, cursor at 8. need is 8, and offset advances
  // to 3, where runes 3..7 take 5 cells. The pull-back then stops because runes 2..7 take 6.
  auto p = static_cast<size_t>(pos_);
  // The cursor's character (when not at the end) must fit in the width; at
  // the end the cursor has its own extra cell.
  size_t need = p < n ? p + 1 : p;
  while (static_cast<size_t>(offset_) < p && cells(static_cast<size_t>(offset_), need) > width_) ++offset_;
  // Pull text back in from the left when there is room (after deletions).
  while (offset_ > 0 && cells(static_cast<size_t>(offset_) - 1, n) <= width_) --offset_;
}

Block TextInput::View(const Style& text, const Style& placeholder, const Style& cursor) const {
  int promptW = StringWidth(prompt_);
  // The placeholder shows only while the value is empty, and it is cut to the width when one is
  // set.
  if (runes_.empty() && !placeholder_.empty()) {
    std::string ph = width_ > 0 ? TrimWidthRight(placeholder_, width_) : placeholder_;
    int phW = StringWidth(ph);
    // The field is width+1 cells, as for a value. Without a width it is the placeholder's width,
    // at least 1, so the cursor always has a cell.
    int field = width_ > 0 ? width_ + 1 : std::max(phW, 1);
    Block out(promptW + field, 1, text);
    out.PutText(0, 0, prompt_, text);
    out.PutText(promptW, 0, ph, placeholder);
    out.SetStyle(promptW, 0, phW, 1, placeholder);
    if (focused_) {
      // The cursor covers the placeholder's first cluster, or one cell when the trimmed
      // placeholder is empty.
      Cluster first = ph.empty() ? Cluster{0, 0, 1, false, 0} : NextCluster(ph, 0);
      out.SetStyle(promptW, 0, std::max(first.width, 1), 1, cursor);
    }
    return out;
  }

  size_t n = runes_.size();
  int total = 0;
  // The total is needed only without a width: the field is then every rune's cells plus the cursor
  // cell.
  if (width_ <= 0)
    for (size_t i = 0; i < n; ++i) total += RuneCells(i);
  int field = width_ > 0 ? width_ + 1 : total + 1;
  Block out(promptW + field, 1, text);
  out.PutText(0, 0, prompt_, text);
  int x = promptW, used = 0;
  size_t i = static_cast<size_t>(offset_);
  auto p = static_cast<size_t>(pos_);
  while (echo_ != EchoMode::None && i < n) {
    // One cluster: a rune and the zero-width runes after it.
    size_t j = i + 1;
    // Normal mode joins the following zero-width runes, except controls and escaped bytes, which
    // take cells of their own.
    if (echo_ == EchoMode::Normal)
      while (j < n && RuneCells(j) == 0 && !IsControlRune(runes_[j]) && !IsEscapedByte(runes_[j])) ++j;
    int w = RuneCells(i);
    // The first cluster that would overflow ends the row; a wide character at the edge is left
    // out, not cut.
    if (width_ > 0 && used + w > width_) break;
    std::string shown;
    if (echo_ == EchoMode::Password) {
      shown = mask_;
    } else {
      for (size_t k = i; k < j; ++k) shown += DisplayRune(runes_[k]);
    }
    // A cursor on any rune of the cluster styles the whole cluster.
    bool atCursor = focused_ && p >= i && p < j;
    used += out.PutText(x + used, 0, shown, atCursor ? cursor : text, w);
    i = j;
  }
  // At the end the cursor uses the extra cell the field reserves.
  if (focused_ && p == n) out.PutText(x + used, 0, " ", cursor, 1);
  // With None no text is drawn, so the cursor always sits at the field's first cell.
  if (focused_ && echo_ == EchoMode::None) out.PutText(x, 0, " ", cursor, 1);
  return out;
}

}  // namespace tui
