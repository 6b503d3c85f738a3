// The parts every dialog is built from: lines, hints, the box, centring.
#include <algorithm>

#include "core/text.h"
#include "tui/width.h"
#include "ui/draw/modal.h"
#include "ui/draw/pane.h"
#include "ui/draw/textcut.h"

namespace ui {

// The width never goes negative, and the line starts filled with the panel's text style, so gaps
// in every dialog line show the panel background.
tui::Block blankLine(int B, const Colors& p) { return tui::Block(std::max(B, 0), 1, sty(p.Text, p.Panel)); }

tui::Block textLine(std::string_view text, int B, const tui::Style& st, const Colors& p) {
  tui::Block b = blankLine(B, p);
  // B is passed as the limit, so text wider than the line is cut at its end.
  b.PutText(0, 0, text, st, B);
  return b;
}

bool isBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

namespace {

// Only spaces are stripped, and only at the front, so a value keeps its trailing text and tabs.
std::string ltrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

}  // namespace

tui::Block renderModalBodyLine(std::string_view line, int B, const Colors& p) {
  if (isBlank(line)) return blankLine(B, p);
  size_t colon = line.find(':');
  // A colon at position 0 is not a label. Example with B=40, "Size: 4 KiB": colon at 4, lw =
  // max(6,8) = 8, vw = 32; the label is drawn bold in FooterKey and the value wrapped into 32
  // cells from column 8.
  if (colon != std::string_view::npos && colon > 0) {
    int pos = cellWidth(line.substr(0, colon));
    std::string label = std::string(core::TrimSpace(line.substr(0, colon + 1)));
    std::string value = ltrim(line.substr(colon + 1));
    // A label column wider than B leaves vw at 0, and then the value is dropped while the block
    // keeps one row.
    int lw = std::min(std::max(pos + 2, 8), B);
    int vw = std::max(B - lw, 0);
    auto wrapped = vw > 0 ? tui::WrapWidth(value, vw) : std::vector<std::string>{};
    int rows = std::max<int>(1, static_cast<int>(wrapped.size()));
    tui::Block b(std::max(B, 0), rows, sty(p.Text, p.Panel));
    b.PutText(0, 0, label, sty(p.FooterKey, p.Panel, true), lw);
    for (int i = 0; i < static_cast<int>(wrapped.size()); ++i)
      b.PutText(lw, i, wrapped[i], sty(p.Text, p.Panel), vw);
    return b;
  }
  std::string_view trimmed = core::TrimSpace(line);
  // Lines without a label that begin with "Existing targets" are drawn trimmed in the warning
  // colour.
  if (trimmed.starts_with("Existing targets")) return textLine(trimmed, B, sty(p.Warning, p.Panel), p);
  return textLine(line, B, sty(p.Text, p.Panel), p);
}

std::optional<tui::Block> renderModalHintTokens(std::string_view line, int B, const Colors& p) {
  struct Tok {
    std::string_view word;
    const tui::Color* color;
  };
  const Tok toks[] = {{"Background", &p.Accent}, {"Cancel", &p.CancelButton}, {"Enter", &p.Accent},
                      {"Esc", &p.CancelButton}};
  bool any = false;
  // Words are matched anywhere as substrings, so a word only containing one of them also turns the
  // line into a hint line.
  for (const auto& t : toks)
    if (line.find(t.word) != std::string_view::npos) any = true;
  if (!any) return std::nullopt;
  tui::Block b = blankLine(B, p);
  int x = 0;
  std::string_view rest = line;
  while (!rest.empty() && x < B) {
    size_t best = std::string_view::npos;
    const Tok* bt = nullptr;
    for (const auto& t : toks) {
      size_t at = rest.find(t.word);
      // Only a strictly earlier position replaces best, so at equal positions the word listed
      // first in toks wins.
      if (at != std::string_view::npos && (best == std::string_view::npos || at < best)) {
        best = at;
        bt = &t;
      }
    }
    if (!bt) {
      x += b.PutText(x, 0, rest, sty(p.Muted, p.Panel), B - x);
      break;
    }
    x += b.PutText(x, 0, rest.substr(0, best), sty(p.Muted, p.Panel), B - x);
    if (x < B) x += b.PutText(x, 0, bt->word, sty(*bt->color, p.Panel, true), B - x);
    rest.remove_prefix(best + bt->word.size());
  }
  return b;
}

tui::Block renderModalNoteLine(std::string_view line, int B, const Colors& p) {
  if (isBlank(line)) return blankLine(B, p);
  if (auto hint = renderModalHintTokens(line, B, p)) return *hint;
  // The separators are tried in this order and the first one found past position 0 splits the
  // line. Example "a.txt to /tmp": head "a.txt", hw = max(7,10) = 10, and the tail "to /tmp" keeps
  // its separator and is drawn muted from column 10.
  for (std::string_view sep : {std::string_view(" to "), std::string_view(" ("), std::string_view(",")}) {
    size_t at = line.find(sep);
    if (at == std::string_view::npos || at == 0) continue;
    std::string head(core::TrimSpace(line.substr(0, at)));
    std::string tail = ltrim(line.substr(at));
    int hw = std::min(std::max(cellWidth(head) + 2, 10), B);
    tui::Block b = blankLine(B, p);
    b.PutText(0, 0, head, sty(p.Accent, p.Panel, true), hw);
    if (B - hw > 0) b.PutText(hw, 0, tail, sty(p.Muted, p.Panel), B - hw);
    return b;
  }
  return textLine(line, B, sty(p.Muted, p.Panel), p);
}

tui::Block boxModal(const std::vector<tui::Block>& lines, int B, const Colors& p) {
  int h = 0;
  for (const auto& l : lines) h += l.Height();
  // Width B+6 and height h+4: the border takes one cell on each side, and lines are placed from
  // column 3 and row 2, which leaves two blank columns and one blank row inside the border.
  tui::Block box(B + 6, h + 4, sty(p.Text, p.Panel));
  drawBorder(box, 0, 0, B + 6, h + 4, borderStyle("double"), sty(p.BorderActive, p.Panel));
  int y = 2;
  for (const auto& l : lines) {
    box.Blit(l, 3, y);
    y += l.Height();
  }
  return box;
}

void overlayCenter(tui::Buffer& screen, const tui::Block& dialog) {
  if (screen.Width() <= 0 || dialog.Width() <= 0 || dialog.Height() <= 0) return;
  // Integer division puts an odd spare row or column below or to the right; a dialog taller or
  // wider than the screen is clamped to 0.
  int top = std::max((screen.Height() - dialog.Height()) / 2, 0);
  int left = std::max((screen.Width() - dialog.Width()) / 2, 0);
  screen.Blit(dialog, left, top);
}

}  // namespace ui
