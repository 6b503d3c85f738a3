#include "ui/chrome/footer.h"

#include <algorithm>

#include "core/format.h"
#include "core/text.h"
#include "ui/draw/textcut.h"

namespace ui {

namespace {

// s with one blank on each side (built by appending: g++ 12 warns falsely on " " + s).
std::string blanked(std::string_view s) {
  std::string t(1, ' ');
  t.append(s);
  t.push_back(' ');
  return t;
}

// The status in at most n cells, a blank on each side. When it does not fit
// its middle goes, and mostly from the front: the end of an error says what
// went wrong, its start (up to the first ": ", at most a third) what was tried.
std::string statusCut(const std::string& status, int n) {
  const std::string s = core::ReplaceAll(status, "\n", " ");
  const int w = std::max(n - 2, 1);
  if (cellWidth(s) <= w || w <= 3) return blanked(truncateMiddle(s, w));
  int head = w / 4;
  if (size_t colon = s.find(": "); colon != std::string::npos) head = std::min(cellWidth(s.substr(0, colon + 1)), w / 3);
  return blanked(trimToWidthRight(s, head) + "\xE2\x80\xA6" + trimToWidthLeft(s, w - head - 1));
}

// The status goes at the right end of a row and takes the room it needs
// first. Returns the cells it took.
int putStatusRight(tui::Buffer& b, int y, int width, const std::string& status, const tui::Style& st) {
  if (status.empty() || width < 8) return 0;
  std::string t = statusCut(status, width);
  int w = cellWidth(t);
  b.PutText(width - w, y, t, st, w);
  return w;
}

}  // namespace

tui::Block renderFooter(int width, const KeyMap& k, const std::string& status, FooterModes modes,
                        const Styles& s) {
  const Colors& p = s.c;
  tui::Block b(width, 1, sty(p.Text, p.Footer));
  const Binding* order[] = {&k.Help, &k.Rename, &k.View, &k.Archive, &k.Copy, &k.Move,
                            &k.Mkdir, &k.Delete, &k.Info, &k.Quit, &k.Unpack, &k.SSH};
  int statusW = putStatusRight(b, 0, width, status, sty(p.Info, p.Footer));
  int limit = width - statusW;
  int x = 0;
  auto put = [&](std::string_view t, const tui::Style& st) {
    if (x < limit) x += b.PutText(x, 0, t, st, limit - x);
  };
  put(" ", sty(p.Text, p.Footer));
  bool first = true;
  for (const Binding* bd : order) {
    if (!bd->HasHelp()) continue;
    if (!first) put("   ", sty(p.Text, p.Footer));
    first = false;
    put(bd->helpKey, sty(p.FooterKey, p.Footer, true));
    put(" " + bd->helpText, sty(p.Text, p.Footer));
  }
  if (modes.selectMode) {
    put("   ", sty(p.Text, p.Footer));
    put("SELECT TEXT MODE", sty(p.Info, p.Footer, true));
  }
  if (modes.visualMode) {
    put("   ", sty(p.Text, p.Footer));
    put("VISUAL MODE", sty(p.Marked, p.Footer, true));
  }
  return b;
}

tui::Block renderFilterBar(int width, const tui::TextInput& input, const std::string& query, int count,
                           const std::string& status, const Styles& s) {
  const Colors& p = s.c;
  tui::Block b(width, 1, sty(p.Text, p.Footer));
  int x = b.PutText(0, 0, " / ", sty(p.FooterKey, p.Footer, true));
  tui::Block in = input.View(sty(p.Text, p.Footer), sty(p.Muted, p.Footer), sty(p.Footer, p.Text));
  b.BlitRect(in, 0, 0, std::min(in.Width(), std::max(width - x, 0)), 1, x, 0);
  x += in.Width();
  if (!query.empty() && x < width) x += b.PutText(x, 0, core::Format(" (%d)", count), sty(p.Muted, p.Footer));
  // The status still shows while the bar holds the footer's row.
  int room = width - x - 1;
  if (room >= 8) putStatusRight(b, 0, x + 1 + room, status, sty(p.Info, p.Footer));
  return b;
}

void renderStatusInBorder(tui::Buffer& screen, int x, int y, int w, const std::string& status, const Styles& s) {
  screen.PutText(x, y, statusCut(status, w), sty(s.c.Info, s.c.Panel), w);
}

}  // namespace ui
