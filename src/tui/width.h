#pragma once
// Display widths in terminal cells, and cutting text by cells.
//
// The rules every drawing function shares:
// - a cluster is one code point of width 1 or 2 followed by any zero-width
//   code points (combining marks, joiners, variation selectors); emoji
//   sequences are therefore drawn one cluster per visible code point, the way
//   wcwidth-based terminals draw them;
// - East Asian wide and fullwidth characters take two cells; private-use
//   glyphs (Nerd Font icons) take one;
// - control characters (C0 including tab, DEL, C1, line/paragraph separators,
//   bidirectional controls) and invalid UTF-8 bytes are drawn as U+FFFD, one
//   cell each;
// - a zero-width code point with nothing before it is not drawn.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

inline constexpr char32_t kReplacementRune = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// True for code points that must never reach the terminal as they are.
bool IsControlRune(char32_t cp);
// Cells of one code point as drawn (controls count as their replacement).
int RuneWidth(char32_t cp);

// One cluster found in a text: bytes [begin, end), its width in cells (0 only
// for a leading zero-width code point) and whether its first code point is
// drawn as the replacement character.
struct Cluster {
  size_t begin = 0, end = 0;
  int width = 0;
  bool replaced = false;
  size_t leadLen = 0;  // bytes of the first code point
};
// The cluster starting at byte i (i < s.size()).
Cluster NextCluster(std::string_view s, size_t i);

int StringWidth(std::string_view s);
// s when it fits in width cells; otherwise the longest prefix that fits in
// width - StringWidth(tail) cells followed by tail (the tail itself is cut
// when it is wider than width).
std::string TruncateWidth(std::string_view s, int width, std::string_view tail = "");
// The longest prefix / suffix of s that is at most width cells wide.
std::string TrimWidthRight(std::string_view s, int width);
std::string TrimWidthLeft(std::string_view s, int width);
// Lines ('\n') cut into pieces of at most width cells; width <= 0 only splits.
std::vector<std::string> WrapWidth(std::string_view s, int width);
// Like WrapWidth but breaks at spaces where it can (words longer than a line
// are cut); the spaces at a break are dropped.
std::vector<std::string> WordWrapWidth(std::string_view s, int width);
// Tabs replaced by tabWidth spaces each (previews and other block text).
std::string ExpandTabs(std::string_view s, int tabWidth = 4);
// Splits at '\n', dropping a '\r' that ends a line (CRLF files).
std::vector<std::string_view> SplitLines(std::string_view s);

}  // namespace tui
