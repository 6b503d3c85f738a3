#include "tui/width.h"

#include <utf8proc.h>

#include "core/text.h"

namespace tui {

bool IsControlRune(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) return true;
  // Bidirectional controls reorder what follows them: "x\u202Egpj.exe" would
  // read as "xexe.jpg".
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C;
}

int RuneWidth(char32_t cp) {
  if (cp < 0x7F) return 1;
  if (IsControlRune(cp)) return 1;
  // Nerd Font icons live in the private-use areas and are drawn one cell wide.
  if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0x10FFFD)) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 1 : (w > 2 ? 2 : w);
}

namespace {

// Decodes one code point; invalid bytes come back as the replacement with
// `invalid` set.
inline size_t Decode(std::string_view s, size_t i, char32_t* cp, bool* invalid) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    *invalid = false;
    return 1;
  }
  size_t n = core::DecodeRune(s.substr(i), cp);
  *invalid = (*cp == kReplacementRune && n == 1);
  return n;
}

inline bool IsZeroWidth(char32_t cp) {
  return cp >= 0x300 && !IsControlRune(cp) && RuneWidth(cp) == 0;
}

}  // namespace

Cluster NextCluster(std::string_view s, size_t i) {
  Cluster c;
  c.begin = i;
  char32_t cp;
  bool invalid;
  size_t n = Decode(s, i, &cp, &invalid);
  c.replaced = invalid || IsControlRune(cp);
  c.width = c.replaced ? 1 : RuneWidth(cp);
  c.leadLen = n;
  i += n;
  // Zero-width code points join the cluster before them.
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0xCC) break;  // every zero-width code point starts at U+0300 or later
    size_t m = Decode(s, i, &cp, &invalid);
    if (invalid || !IsZeroWidth(cp)) break;
    i += m;
  }
  c.end = i;
  return c;
}

int StringWidth(std::string_view s) {
  // Zero-width code points add nothing whether they join a cluster or lead
  // one, so summing code point widths gives the same result as walking
  // clusters, with one table lookup per code point.
  int w = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++w;  // printable or a control shown as one replacement cell
      ++i;
      continue;
    }
    char32_t cp;
    bool invalid;
    i += Decode(s, i, &cp, &invalid);
    w += invalid ? 1 : RuneWidth(cp);
  }
  return w;
}

std::string TrimWidthRight(std::string_view s, int width) {
  if (width <= 0) return "";
  int w = 0;
  size_t i = 0;
  while (i < s.size()) {
    Cluster c = NextCluster(s, i);
    if (w + c.width > width) break;
    w += c.width;
    i = c.end;
  }
  return std::string(s.substr(0, i));
}

std::string TrimWidthLeft(std::string_view s, int width) {
  if (width <= 0) return "";
  // Cluster starts are only known walking forwards; collect them first.
  std::vector<Cluster> cs;
  for (size_t i = 0; i < s.size();) {
    cs.push_back(NextCluster(s, i));
    i = cs.back().end;
  }
  int w = 0;
  size_t start = s.size();
  for (size_t k = cs.size(); k-- > 0;) {
    if (w + cs[k].width > width) break;
    w += cs[k].width;
    start = cs[k].begin;
  }
  return std::string(s.substr(start));
}

std::string TruncateWidth(std::string_view s, int width, std::string_view tail) {
  if (width <= 0) return "";
  if (StringWidth(s) <= width) return std::string(s);
  int tw = StringWidth(tail);
  if (tw > width) return TrimWidthRight(tail, width);
  return TrimWidthRight(s, width - tw) + std::string(tail);
}

std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> WrapWidth(std::string_view s, int width) {
  std::vector<std::string> out;
  for (std::string_view line : SplitLines(s)) {
    if (width <= 0) {
      out.emplace_back(line);
      continue;
    }
    size_t start = 0, i = 0;
    int w = 0;
    while (i < line.size()) {
      Cluster c = NextCluster(line, i);
      if (w + c.width > width && i > start) {
        out.emplace_back(line.substr(start, i - start));
        start = i;
        w = 0;
      }
      w += c.width;
      i = c.end;
    }
    out.emplace_back(line.substr(start));
  }
  return out;
}

std::vector<std::string> WordWrapWidth(std::string_view s, int width) {
  if (width <= 0) return WrapWidth(s, width);
  std::vector<std::string> out;
  for (std::string_view line : SplitLines(s)) {
    size_t start = 0;  // start of the current output line
    size_t i = 0;
    size_t lastSpace = std::string_view::npos;  // byte index of the last space on this line
    int w = 0;
    while (i < line.size()) {
      Cluster c = NextCluster(line, i);
      if (w + c.width > width && i > start) {
        if (line[i] == ' ') {
          out.emplace_back(line.substr(start, i - start));
          while (i < line.size() && line[i] == ' ') ++i;
          start = i;
          w = 0;
          lastSpace = std::string_view::npos;
          continue;
        }
        if (lastSpace != std::string_view::npos && lastSpace > start) {
          size_t endWord = lastSpace;
          while (endWord > start && line[endWord - 1] == ' ') --endWord;
          out.emplace_back(line.substr(start, endWord - start));
          start = lastSpace + 1;
          w = StringWidth(line.substr(start, i - start));
          lastSpace = std::string_view::npos;
          continue;  // re-check the current cluster against the new line
        }
        out.emplace_back(line.substr(start, i - start));
        start = i;
        w = 0;
      }
      if (line[i] == ' ') lastSpace = i;
      w += c.width;
      i = c.end;
    }
    out.emplace_back(line.substr(start));
  }
  return out;
}

std::string ExpandTabs(std::string_view s, int tabWidth) {
  if (s.find('\t') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (char ch : s) {
    if (ch == '\t')
      out.append(static_cast<size_t>(tabWidth < 0 ? 0 : tabWidth), ' ');
    else
      out.push_back(ch);
  }
  return out;
}

}  // namespace tui
