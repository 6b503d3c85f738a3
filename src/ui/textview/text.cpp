// Lines, words, selections and restyling a drawn line by character positions.
#include <algorithm>

#include "core/text.h"
#include "tui/layout.h"
#include "ui/textview/textview.h"

namespace ui {

bool isWordRune(char32_t r) {
  return r == '-' || r == '.' || r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') ||
         (r >= 'A' && r <= 'Z') || (r >= 0x401 && r <= 0x451);
}

TextRange normalizeSelection(int a, int ac, int c, int cc) {
  // When the caret is on the anchor, the selection is that one character: (3,5,3,5) gives
  // {3,5,3,6}.
  if (a == c && ac == cc) return {a, ac, a, ac + 1};
  // The anchor leads when it is on an earlier line, or on the same line at or left of the caret;
  // the caret's column gets +1 so its character is kept: (2,4,5,1) gives {2,4,5,2}.
  if (a < c || (a == c && cc >= ac)) return {a, ac, c, cc + 1};
  return {c, cc, a, ac + 1};
}

int runeCount(std::string_view s) { return static_cast<int>(core::Utf8Length(s)); }

std::string sliceRunes(std::string_view s, int from, int to) {
  const int n = runeCount(s);
  // The clamps keep 0 <= from <= to <= n, so negative or overlong bounds give a shorter or empty
  // slice instead of failing.
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  std::string_view head = core::Utf8Prefix(s, static_cast<size_t>(from));
  std::string_view rest = s.substr(head.size());
  return std::string(core::Utf8Prefix(rest, static_cast<size_t>(to - from)));
}

std::vector<std::string> splitPreviewLines(std::string_view text) {
  // A trailing newline yields a final empty line, and empty text yields one empty line; a lone
  // "\r" is kept in the line.
  std::string t = core::ReplaceAll(text, "\r\n", "\n");
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = t.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(t.substr(start));
      break;
    }
    out.push_back(t.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

namespace {

// Length of the escape sequence at s[i] (which is ESC).
size_t escapeLen(std::string_view s, size_t i) {
  size_t j = i + 1;
  // Only CSI sequences are measured past the ESC: bytes are skipped up to the final byte in
  // 0x40–0x7e. Any other ESC counts as one byte, and an unterminated CSI runs to the end of the
  // line.
  if (j < s.size() && s[j] == '[') {
    ++j;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    if (j < s.size()) ++j;
  }
  return j - i;
}

}  // namespace

std::string restyleRange(std::string_view line, int from, int to, const tui::Style& st) {
  std::string before, inside, after;
  std::string insideEscapes;  // what the range's own escapes would have set
  int col = 0;
  size_t i = 0;
  // Escapes never advance col. Escapes before the range are kept, escapes inside it are only
  // recorded, and the first escape at or after `to` stops the walk so it stays in `after`.
  for (; i < line.size();) {
    if (line[i] == '\x1b') {
      size_t n = escapeLen(line, i);
      std::string_view esc = line.substr(i, n);
      if (col < from)
        before.append(esc);
      else if (col < to)
        insideEscapes.append(esc);
      else
        break;
      i += n;
      continue;
    }
    if (col >= to) break;
    char32_t cp = 0;
    size_t n = core::DecodeRune(line.substr(i), &cp);
    (col < from ? before : inside).append(line.substr(i, n));
    ++col;
    i += n;
  }
  after = std::string(line.substr(i));
  // Nothing visible fell in the range, for example from >= the line's character count, so the line
  // is returned as it was.
  if (inside.empty()) return std::string(line);
  // The colours in force after the range, so the rest of the line keeps them.
  tui::Style state;
  // Replaying the escapes from the default style gives the style in force where the range ends.
  tui::SgrState(before + insideEscapes, tui::Style{}, state);
  return before + tui::Styled(inside, st) + tui::StyleSgr(state) + after;
}

std::string keepPanelBackground(std::string_view text, const Colors& c) {
  if (c.Panel.isDefault) return std::string(text);
  std::string repl = "\x1b[39;22;23;24;59;48;2;" + std::to_string(c.Panel.r) + ";" + std::to_string(c.Panel.g) +
                     ";" + std::to_string(c.Panel.b) + "m";
  // Only the exact ESC[0m form is replaced; ESC[m and resets combined with other parameters pass
  // through unchanged.
  return core::ReplaceAll(text, "\x1b[0m", repl);
}

}  // namespace ui
