// The generic dialog, the help and the theme selector.
#include <algorithm>

#include "core/text.h"
#include "tui/width.h"
#include "ui/render.h"
#include "ui/textcut.h"

namespace ui {

// Help text laid out for renderHelpModal: an unindented line is a section heading, an indented
// line is a key and its description separated by a gap of two or more spaces, and an empty line
// becomes a blank row.
const char* const kHelpBody =
    "Navigation\n"
    "  j / Down  move down\n"
    "  k / Up  move up\n"
    "  Shift+Down/J  extend selection down\n"
    "  Shift+Up/K  extend selection up\n"
    "  PgUp / b  page up\n"
    "  Enter / Right  open selected entry\n"
    "  Backspace/Left  go to parent directory\n"
    "  Tab / h / l  switch active pane\n"
    "  Alt+Left  directory history back\n"
    "  Alt+Right  directory history forward\n"
    "  /  filter entries by name in current pane\n"
    "  Ctrl+r  refresh both panes\n"
    "\n"
    "View and Panels\n"
    "  i  show text caret in preview pane\n"
    "  v  start visual selection from caret\n"
    "  Esc  close view/info/caret mode\n"
    "  yy  copy current line in caret mode\n"
    "  y  copy visual selection to clipboard\n"
    "  h / l  move caret left/right\n"
    "  w / b  move caret by word\n"
    "  Ctrl+t  mouse selection mode in text preview pane\n"
    "  Space  calculate selected directory size\n"
    "  p  mirror current path to opposite pane\n"
    "  g  cycle sort mode\n"
    "  .  toggle hidden files\n"
    "  t  select theme";

namespace {

// A one-row block B cells wide in panel colours; a negative B is clamped to zero, so the
// constructor never sees a negative width.
tui::Block blankLine(int B, const theme::Palette& p) { return tui::Block(std::max(B, 0), 1, sty(p.Text, p.Panel)); }

// PutText's last argument clips the text to B cells, so these lines never wrap.
tui::Block textLine(std::string_view text, int B, const tui::Style& st, const theme::Palette& p) {
  tui::Block b = blankLine(B, p);
  b.PutText(0, 0, text, st, B);
  return b;
}

// Strips only leading spaces and keeps trailing ones, so a value or tail starts exactly at its
// column.
std::string ltrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

// An empty line also counts as blank and becomes one blank row.
bool isBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

}  // namespace

// A line with a colon after its first character becomes a label/value pair: the label is drawn
// bold in the key colour and the value is wrapped into the remaining width, so the block can be
// several rows tall. For example, "Port:        22" has the colon at 4, so lw = max(4+2, 8) = 8
// and the value starts at column 8.
tui::Block renderModalBodyLine(std::string_view line, int B, const theme::Palette& p) {
  if (isBlank(line)) return blankLine(B, p);
  size_t colon = line.find(':');
  // colon > 0 keeps a line that starts with ':' on the plain-text path.
  if (colon != std::string_view::npos && colon > 0) {
    // pos is the display width of the text before the colon, so wide characters move the value
    // column by their real width.
    int pos = cellWidth(line.substr(0, colon));
    std::string label = std::string(core::TrimSpace(line.substr(0, colon + 1)));
    std::string value = ltrim(line.substr(colon + 1));
    // The label column is at least 8 cells and at most B. "Hostname/IP:" gives pos 11 and lw 13.
    int lw = std::min(std::max(pos + 2, 8), B);
    int vw = std::max(B - lw, 0);
    // When the label takes all B cells, vw is 0 and nothing is wrapped. The block keeps one row
    // and shows the label alone.
    auto wrapped = vw > 0 ? tui::WrapWidth(value, vw) : std::vector<std::string>{};
    int rows = std::max<int>(1, static_cast<int>(wrapped.size()));
    tui::Block b(std::max(B, 0), rows, sty(p.Text, p.Panel));
    b.PutText(0, 0, label, sty(p.FooterKey, p.Panel, true), lw);
    for (int i = 0; i < static_cast<int>(wrapped.size()); ++i)
      b.PutText(lw, i, wrapped[i], sty(p.Text, p.Panel), vw);
    return b;
  }
  std::string_view trimmed = core::TrimSpace(line);
  // A line that, once trimmed, starts with this phrase is drawn trimmed in the warning colour.
  // Every other line keeps its indentation.
  if (trimmed.starts_with("Existing targets")) return textLine(trimmed, B, sty(p.Warning, p.Panel), p);
  return textLine(line, B, sty(p.Text, p.Panel), p);
}

// Returns nothing unless the line contains one of the four words, so callers can pick their own
// style. Otherwise it repeatedly finds the earliest word, draws the text before it muted and the
// word bold in its colour, and stops when the line or the B cells run out. "Enter to confirm, Esc
// to cancel" gives "Enter" in accent, " to confirm, " muted, "Esc" in the cancel colour and " to
// cancel" muted. Matches are plain substrings.
std::optional<tui::Block> renderModalHintTokens(std::string_view line, int B, const theme::Palette& p) {
  struct Tok {
    std::string_view word;
    const std::string* color;
  };
  // The colours point into p, so a caller that passes a modified palette copy gets that copy's
  // colours.
  const Tok toks[] = {{"Background", &p.Accent}, {"Cancel", &p.CancelButton}, {"Enter", &p.Accent},
                      {"Esc", &p.CancelButton}};
  bool any = false;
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
      // Only a strictly smaller position replaces best, so on a tie the word listed first in toks
      // wins.
      if (at != std::string_view::npos && (best == std::string_view::npos || at < best)) {
        best = at;
        bt = &t;
      }
    }
    if (!bt) {
      x += b.PutText(x, 0, rest, sty(p.Muted, p.Panel), B - x);
      break;
    }
    // The prefix is clipped to B - x, and the token is drawn only if cells remain.
    x += b.PutText(x, 0, rest.substr(0, best), sty(p.Muted, p.Panel), B - x);
    if (x < B) x += b.PutText(x, 0, bt->word, sty(*bt->color, p.Panel, true), B - x);
    // The token is consumed even when it was clipped, so the loop ends once x reaches B or rest is
    // empty.
    rest.remove_prefix(best + bt->word.size());
  }
  return b;
}

// Hint tokens are tried first. Otherwise the line is split at the first separator found, trying "
// to ", then " (", then "," in that order, not by earliest position. The head is drawn bold in
// accent in a column at least 10 wide and the tail is drawn muted. For "Copy 3 files to /tmp",
// head "Copy 3 files" is 12 wide, so hw = 14 and the tail "to /tmp" starts at column 14.
tui::Block renderModalNoteLine(std::string_view line, int B, const theme::Palette& p) {
  if (isBlank(line)) return blankLine(B, p);
  if (auto hint = renderModalHintTokens(line, B, p)) return *hint;
  for (std::string_view sep : {std::string_view(" to "), std::string_view(" ("), std::string_view(",")}) {
    size_t at = line.find(sep);
    // Skipping a match at 0 ensures the head is never empty.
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

// The box is B+6 wide and the sum of the line heights plus 4 tall: a border and one padding row
// top and bottom, and a border and two padding columns on each side. Lines stack from row 2,
// column 3. Three one-row lines with B = 66 give a 72x7 box.
tui::Block boxModal(const std::vector<tui::Block>& lines, int B, const theme::Palette& p) {
  int h = 0;
  for (const auto& l : lines) h += l.Height();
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
  // Integer halving puts any odd spare row or column below or to the right. A 72-wide dialog on an
  // 80-column screen starts at column 4.
  int top = std::max((screen.Height() - dialog.Height()) / 2, 0);
  int left = std::max((screen.Width() - dialog.Width()) / 2, 0);
  screen.Blit(dialog, left, top);
}

// Splits a trimmed help line at a double-space gap that has text on both sides. "  j / Down  move
// down" gives ("j / Down", "move down"), because single spaces inside the key do not split. A line
// with no such gap becomes the key alone with an empty description.
std::pair<std::string, std::string> splitHelpItem(std::string_view line) {
  std::string_view t = core::TrimSpace(line);
  size_t from = 0;
  for (;;) {
    size_t at = t.find("  ", from);
    if (at == std::string_view::npos) return {std::string(t), ""};
    std::string_view k = core::TrimSpace(t.substr(0, at));
    std::string_view d = core::TrimSpace(t.substr(at));
    if (!k.empty() && !d.empty()) return {std::string(k), std::string(d)};
    from = at + 1;
  }
}

namespace {

// B = a - 6, so the box, at B+6, is exactly a wide. When a is below 9, B is fixed at 2. Rows are
// added in order: title, blank, body, an input row for Mkdir and Rename only, then the note.
tui::Block renderGenericModal(const modalState& m, int a, const theme::Palette& p) {
  int B = a < 9 ? 2 : a - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(m.title, B, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(B, p));
  if (!m.body.empty())
    for (const auto& l : core::Split(m.body, "\n")) lines.push_back(renderModalBodyLine(l, B, p));
  if (m.kind == ModalKind::Mkdir || m.kind == ModalKind::Rename) {
    lines.push_back(blankLine(B, p));
    tui::Block in = blankLine(B, p);
    // Swapping the text and panel colours draws the caret as an inverted cell.
    tui::Style cursor = sty(p.Panel, p.Text);
    in.Blit(m.input.View(sty(p.Text, p.Panel), sty(p.Muted, p.Panel), cursor), 0, 0);
    lines.push_back(in);
  }
  if (!m.note.empty()) {
    lines.push_back(blankLine(B, p));
    // The marker "confirm-actions" is replaced with the standard sentence. That sentence contains
    // Enter and Esc, so it renders through the hint tokens.
    std::string note = m.note == "confirm-actions" ? "Enter to confirm, Esc to cancel" : m.note;
    for (const auto& l : core::Split(note, "\n")) lines.push_back(renderModalNoteLine(l, B, p));
  }
  return boxModal(lines, B, p);
}

// Each body line is classified in turn: blank; indented item, with the key in a 24-cell column and
// the description after it; a sentence ending in a period, drawn muted; or a heading, coloured by
// its exact text and falling back to accent.
tui::Block renderHelpModal(int W, const modalState& m, const theme::Palette& p) {
  int C = W < 9 ? 2 : W - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine(m.title, C, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(C, p));
  for (const auto& l : core::Split(m.body, "\n")) {
    if (isBlank(l)) {
      lines.push_back(blankLine(C, p));
    } else if (l.starts_with("  ")) {
      auto [k, d] = splitHelpItem(l);
      // An indented line without a usable gap is drawn trimmed as plain text.
      if (d.empty()) {
        lines.push_back(textLine(core::TrimSpace(l), C, sty(p.Text, p.Panel), p));
      } else {
        tui::Block b = blankLine(C, p);
        b.PutText(0, 0, k, sty(p.FooterKey, p.Panel, true), std::min(24, C));
        // The description is drawn only when the content is wider than the 24-cell key column.
        if (C > 24) b.PutText(24, 0, d, sty(p.Text, p.Panel), C - 24);
        lines.push_back(b);
      }
    } else if (l.ends_with(".")) {
      lines.push_back(textLine(l, C, sty(p.Muted, p.Panel), p));
    } else {
      const std::string* c = &p.Accent;
      if (l == "Navigation") c = &p.HelpNav;
      else if (l == "View and Panels") c = &p.HelpPanels;
      else if (l == "Dialogs and Transfers") c = &p.HelpDialogs;
      else if (l == "Mouse") c = &p.HelpMouse;
      lines.push_back(textLine(l, C, sty(*c, p.Panel, true), p));
    }
  }
  if (!m.note.empty()) {
    lines.push_back(blankLine(C, p));
    theme::Palette hp = p;
    hp.Muted = p.FooterKey;  // the help's note draws its plain words as keys
    if (auto hint = renderModalHintTokens(m.note, C, hp)) {
      lines.push_back(*hint);
    } else {
      lines.push_back(textLine(m.note, C, sty(p.FooterKey, p.Panel, true), p));
    }
  }
  return boxModal(lines, C, p);
}

// C = max(W, 8) - 6, so the content is at least 2 cells wide. Each row holds a marker, the name
// padded to the longest name, a space, and five 2-cell swatches drawn with the same foreground and
// background. With a longest name of 10 cells, the swatches start at column 13.
tui::Block renderThemeSelectModal(int W, const themeSelectorState& ts, const theme::Palette& p) {
  int C = std::max(W, 8) - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine("Select Theme", C, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(C, p));
  size_t longest = 0;
  for (const auto& n : ts.names) longest = std::max<size_t>(longest, static_cast<size_t>(cellWidth(n)));
  for (int i = 0; i < static_cast<int>(ts.names.size()); ++i) {
    auto tp = theme::Resolve(ts.names[i]);
    // A name that does not resolve gets no row, but i still counts it, so cursor indexes names and
    // not the drawn rows.
    if (!tp) continue;
    bool hl = i == ts.cursor;
    tui::Block b = blankLine(C, p);
    const std::string& bg = hl ? p.Selection : p.Panel;
    int x = b.PutText(0, 0, hl ? "▸ " : "  ", sty(p.Accent, bg), C);
    x += b.PutText(x, 0, padRight(ts.names[i], static_cast<int>(longest)), sty(p.Text, bg), C - x);
    x += b.PutText(x, 0, " ", sty(p.Text, p.Panel), C - x);
    for (const std::string* sw : {&tp->Background, &tp->Panel, &tp->Accent, &tp->Text, &tp->Selection})
      x += b.PutText(x, 0, "  ", sty(*sw, *sw), C - x);
    lines.push_back(b);
  }
  lines.push_back(blankLine(C, p));
  theme::Palette hp = p;
  if (auto hint = renderModalHintTokens("↑/↓ navigate · Enter apply · Esc cancel", C, hp)) lines.push_back(*hint);
  return boxModal(lines, C, p);
}

}  // namespace

// a = min(screenWidth - 8, 96) for help and theme selection, and min(screenWidth - 8, 72) for the
// rest. On an 80-column screen both give 72. ThemeSelect without selector state falls through to
// the generic dialog.
tui::Block renderModal(const Model& m, int screenWidth) {
  bool wide = m.modal.kind == ModalKind::Help || m.modal.kind == ModalKind::ThemeSelect;
  int a = std::min(screenWidth - 8, wide ? 96 : 72);
  if (m.modal.kind == ModalKind::Help) return renderHelpModal(a, m.modal, m.palette);
  if (m.modal.kind == ModalKind::ThemeSelect && m.themeSelector)
    return renderThemeSelectModal(a, *m.themeSelector, m.palette);
  return renderGenericModal(m.modal, a, m.palette);
}

}  // namespace ui
