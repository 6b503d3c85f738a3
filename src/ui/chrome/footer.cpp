#include "ui/chrome/footer.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "core/format.h"
#include "core/text.h"
#include "ui/chrome/help.h"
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

bool compactFooter(int width) { return width < kFullFooterWidth; }

namespace {

// The function key of a binding ("f5" -> "5"), or its first key's label.
std::string footerKey(const Binding& b) {
  for (const auto& k : b.keys)
    if (k.size() >= 2 && k[0] == 'f' && std::isdigit(static_cast<unsigned char>(k[1]))) return k.substr(1);
  return b.keys.empty() ? std::string() : keyLabel(b.keys.front());
}

}  // namespace

tui::Block renderFooter(int width, const KeyMap& k, const std::string& status, FooterModes modes,
                        const Styles& s) {
  const Colors& p = s.c;
  tui::Block b(width, 1, sty(p.Text, p.Footer));
  struct Hint {
    const Binding* b;
    const char* shortName;
  };
  const Hint order[] = {{&k.Help, "Help"}, {&k.Rename, "Ren"},   {&k.View, "View"}, {&k.Archive, "Arch"},
                        {&k.Copy, "Copy"}, {&k.Move, "Move"},    {&k.Mkdir, "Mkdir"}, {&k.Delete, "Del"},
                        {&k.Info, "Info"}, {&k.Quit, "Quit"},    {&k.Unpack, "Unpack"}, {&k.SSH, "SSH"}};
  const bool compact = compactFooter(width);
  // A narrow footer keeps its row for the keys; the status goes to the pane's border.
  int statusW = compact ? 0 : putStatusRight(b, 0, width, status, sty(p.Info, p.Footer));
  int limit = width - statusW;
  int x = 0;
  auto put = [&](std::string_view t, const tui::Style& st) {
    if (x < limit) x += b.PutText(x, 0, t, st, limit - x);
  };
  auto badges = [&](bool leading) {
    for (auto [on, text, color] : {std::tuple{modes.selectMode, "SELECT TEXT MODE", p.Info},
                                   std::tuple{modes.visualMode, "VISUAL MODE", p.Marked}}) {
      if (!on) continue;
      if (!leading || x > 1) put(leading ? " " : "   ", sty(p.Text, p.Footer));
      put(text, sty(color, p.Footer, true));
    }
  };
  put(" ", sty(p.Text, p.Footer));
  if (compact) {
    // mc's row: "1Help 2Ren 3View …"; a mode's badge comes first so it is never cut away.
    badges(true);
    for (const Hint& h : order) {
      if (!h.b->HasHelp() || h.b->keys.empty()) continue;
      if (x > 1) put(" ", sty(p.Text, p.Footer));
      put(footerKey(*h.b), sty(p.FooterKey, p.Footer, true));
      put(h.shortName, sty(p.Text, p.Footer));
    }
    return b;
  }
  bool first = true;
  for (const Hint& h : order) {
    const Binding* bd = h.b;
    if (!bd->HasHelp()) continue;
    if (!first) put("   ", sty(p.Text, p.Footer));
    first = false;
    put(bd->helpKey, sty(p.FooterKey, p.Footer, true));
    put(" " + bd->helpText, sty(p.Text, p.Footer));
  }
  badges(false);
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
