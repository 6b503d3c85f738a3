/*
 * Cuts strings to a number of terminal cells on top of tui's width functions; the pane and dialog
 * drawing use them to fit names, paths and host labels. Each cut returns its input unchanged when
 * it already fits, and where text is removed the ellipsis takes one cell. cutHostLabel cuts the
 * parts of a host label separately, in its own order.
 */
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
  // A single cell has no room for the ellipsis. Example: "report.txt" at n=6 gives "repor…".
  if (n == 1) return trimToWidthRight(s, 1);
  return trimToWidthRight(s, n - 1) + "…";
}

std::string truncateMiddle(std::string_view s, int n) {
  if (n <= 0 || cellWidth(s) <= n) return std::string(s);
  // Example "abcdefghij" at n=6: h=3, so the result is a 2-cell prefix "ab", the ellipsis and a
  // 3-cell suffix "hij", six cells in all. At 3 cells or fewer a plain prefix is kept.
  if (n <= 3) return trimToWidthRight(s, n);
  int h = n / 2;
  return trimToWidthRight(s, h - 1) + "…" + trimToWidthLeft(s, std::max(n - h, 1));
}

std::string truncateForColumn(std::string_view s, int n, bool alignRight) {
  if (cellWidth(s) <= n) return std::string(s);
  if (!alignRight) return truncateRight(s, n);
  // Right-aligned columns keep the end of the text, where sizes carry their digits and unit, and
  // put the ellipsis in front.
  if (n > 1) return "…" + trimToWidthLeft(s, n - 1);
  return trimToWidthLeft(s, 1);
}

std::string smartPath(std::string_view s, int width) {
  if (cellWidth(s) <= width) return std::string(s);
  return truncateMiddle(s, width);
}

std::string compactPath(std::string_view text, std::string_view mode) {
  std::string m = core::ToLower(mode);
  // "full" keeps the text, "smart" cuts it in the middle to 42 cells, and any other mode keeps
  // only the base name, unless the base is "." or "/", when the whole text is kept.
  if (m == "full") return std::string(text);
  if (m == "smart") return smartPath(text, 42);
  std::string base = core::path::Base(text);
  if (base == "." || base == "/") return std::string(text);
  return base;
}

std::string padRight(std::string_view s, int n) {
  std::string t = trimToWidthRight(s, n);
  int w = cellWidth(t);
  // The cut comes first; a wide character that does not fit the last cell leaves the text short,
  // and the padding makes up the difference.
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
    // Each CR and LF is replaced on its own, so a CRLF pair shows as two marks.
    if (c == '\n' || c == '\r')
      out += tui::kReplacementText;
    else
      out += c;
  }
  return out;
}

namespace {
// The middle of s in at most n cells (at least one character stays).
std::string cutMiddle(std::string_view s, int n) {
  if (tui::StringWidth(s) <= n) return std::string(s);
  if (n < 2) n = 2;
  // n is raised to 2 so one character stays beside the ellipsis; the tail gets (n-1)/2 cells and
  // the head the rest. At n=5 that is head 2, ellipsis, tail 2.
  const int tail = (n - 1) / 2;
  return tui::TrimWidthRight(s, n - 1 - tail) + "\xE2\x80\xA6" + tui::TrimWidthLeft(s, tail);
}
}  // namespace

std::string cutHostLabel(std::string_view label, int n) {
  if (n <= 0 || tui::StringWidth(label) <= n) return std::string(label);
  const size_t open = label.rfind(" (");
  // Without a trailing parenthesised part the label is cut plainly at the right.
  if (open == std::string_view::npos || !label.ends_with(")")) return tui::TrimWidthRight(label, n);
  std::string_view name = label.substr(0, open);
  // padded is the name's length with its spacing, kept so the spacing can be put back when there
  // is room.
  const size_t padded = name.size();
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string_view inside = label.substr(open + 2, label.size() - open - 3);
  std::string_view user, addr = inside, port;
  if (size_t at = inside.rfind('@'); at != std::string_view::npos) {
    user = inside.substr(0, at);
    addr = inside.substr(at + 1);
  }
  if (size_t colon = addr.rfind(':'); colon != std::string_view::npos && colon + 1 < addr.size() &&
                                      addr.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    port = addr.substr(colon);
    addr = addr.substr(0, colon);
  }
  int nameW = tui::StringWidth(name), userW = tui::StringWidth(user), addrW = tui::StringWidth(addr);
  const int fixed = 2 + (user.empty() ? 0 : 1) + tui::StringWidth(port) + 1;
  // Example "web   (root@server:2222)" at n=20: name "web" 3, user 4, address 6, fixed 2+1+5+1 =
  // 9, so over = 2; the user shrinks to 2 cells ("r…") and the result is "web (r…@server:2222)".
  int over = nameW + userW + addrW + fixed - n;
  auto shrink = [&over](int& w, int least) {
    int cut = std::clamp(over, 0, std::max(w - least, 0));
    w -= cut;
    over -= cut;
  };
  if (!user.empty()) shrink(userW, 2);
  shrink(addrW, 3);
  shrink(nameW, 1);
  std::string out = nameW < tui::StringWidth(name) ? tui::TrimWidthRight(name, nameW) : std::string(name);
  // Spare cells (over below 0) put back up to the original spacing after the name.
  if (over < 0) out.append(std::min(padded - name.size(), size_t(-over)), ' ');  // as much lining up as fits
  out += " (";
  if (!user.empty()) out += cutMiddle(user, userW) + "@";
  out += cutMiddle(addr, addrW);
  out += std::string(port) + ")";
  // When even the minimum widths do not fit, the assembled label is cut at the right to n cells.
  if (over > 0) return tui::TrimWidthRight(out, n);
  return out;
}

}  // namespace ui
