#include "ui/draw/textcut.h"

#include <algorithm>

#include "core/path.h"
#include "core/text.h"
#include "tui/width.h"

namespace ui {

int cellWidth(std::string_view s) { return tui::StringWidth(s); }

std::string trimToWidthRight(std::string_view s, int n) {
  if (n < 1) return {};
  return tui::TrimWidthRight(s, n);
}

std::string trimToWidthLeft(std::string_view s, int n) {
  if (n <= 0) return {};
  return tui::TrimWidthLeft(s, n);
}

std::string truncateRight(std::string_view s, int n) {
  if (n <= 0 || cellWidth(s) <= n) return std::string(s);
  if (n == 1) return trimToWidthRight(s, 1);
  return trimToWidthRight(s, n - 1) + "…";
}

std::string truncateMiddle(std::string_view s, int n) {
  if (n <= 0 || cellWidth(s) <= n) return std::string(s);
  if (n <= 3) return trimToWidthRight(s, n);
  int h = n / 2;
  return trimToWidthRight(s, h - 1) + "…" + trimToWidthLeft(s, std::max(n - h, 1));
}

std::string truncateForColumn(std::string_view s, int n, bool alignRight) {
  if (cellWidth(s) <= n) return std::string(s);
  if (!alignRight) return truncateRight(s, n);
  if (n > 1) return "…" + trimToWidthLeft(s, n - 1);
  return trimToWidthLeft(s, 1);
}

std::string smartPath(std::string_view s, int width) {
  if (cellWidth(s) <= width) return std::string(s);
  return truncateMiddle(s, width);
}

std::string compactPath(std::string_view text, std::string_view mode) {
  std::string m = core::ToLower(mode);
  if (m == "full") return std::string(text);
  if (m == "smart") return smartPath(text, 42);
  std::string base = core::path::Base(text);
  if (base == "." || base == "/") return std::string(text);
  return base;
}

std::string padRight(std::string_view s, int n) {
  std::string t = trimToWidthRight(s, n);
  int w = cellWidth(t);
  if (w < n) t.append(static_cast<size_t>(n - w), ' ');
  return t;
}

std::string padLeft(std::string_view s, int n) {
  std::string t = trimToWidthRight(s, n);
  int w = cellWidth(t);
  if (w < n) t.insert(0, static_cast<size_t>(n - w), ' ');
  return t;
}

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n' || c == '\r')
      out += tui::kReplacementText;
    else
      out += c;
  }
  return out;
}

}  // namespace ui
