// The keyboard caret and the visual selection in a text preview, and copying.
#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "tui/layout.h"
#include "ui/model.h"
#include "ui/textview/textview.h"

namespace ui {

namespace {
// The copied line stays in the flash style for this long; dismissYankFlashCmd schedules the end of
// the flash.
constexpr std::chrono::milliseconds kYankFlash{140};

// The characters of a drawn line (escapes kept) from `from` on.
std::string dropRunes(std::string_view line, int from) {
  // Every escape sequence is copied, even those before the cut, so colours set earlier still
  // apply. For example, "\x1b[31mabc" from 1 gives "\x1b[31mbc". A CSI sequence runs up to its
  // final byte in 0x40–0x7e.
  std::string out;
  int seen = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      size_t j = i + 1;
      if (j < line.size() && line[j] == '[') {
        ++j;
        while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
        if (j < line.size()) ++j;
      }
      out.append(line.substr(i, j - i));
      i = j;
      continue;
    }
    char32_t cp = 0;
    // DecodeRune gives the byte length of one character, so the count of characters seen advances
    // per character, not per byte.
    const size_t n = core::DecodeRune(line.substr(i), &cp);
    if (seen++ >= from) out.append(line.substr(i, n));
    i += n;
  }
  return out;
}

// Where each row of a wrapped line starts, in characters of the line.
std::vector<int> rowStarts(std::string_view plain, int width) {
  // A line wrapped into rows of 4, 4 and 2 characters gives starts {0,4,8}. An empty line still
  // yields {0}, and a width below 1 is raised to 1.
  std::vector<int> starts;
  int at = 0;
  for (const auto& row : splitPreviewLines(wrapAnsi(plain, std::max(width, 1)))) {
    starts.push_back(at);
    at += runeCount(row);
  }
  if (starts.empty()) starts.push_back(0);
  return starts;
}

// The row of starts that holds column col.
int rowOf(const std::vector<int>& starts, int col) {
  // The result is the last row whose start is at or before col. With starts {0,4,8}, col 5 gives 1
  // and col 8 gives 2.
  int k = 0;
  while (k + 1 < static_cast<int>(starts.size()) && starts[static_cast<size_t>(k + 1)] <= col) ++k;
  return k;
}
}  // namespace

std::vector<std::string> Model::previewPlainLines() const {
  const vfs::Preview& p = preview.data();
  // Plain lines prefer PlainBody and rendered lines prefer Body. Each falls back to the other when
  // its own is empty.
  return splitPreviewLines(p.PlainBody.empty() ? p.Body : p.PlainBody);
}

std::vector<std::string> Model::previewRenderedLines() const {
  const vfs::Preview& p = preview.data();
  return splitPreviewLines(p.Body.empty() ? p.PlainBody : p.Body);
}

int Model::lineRuneCount(int line) const {
  auto lines = previewPlainLines();
  // A line outside the preview counts as zero characters.
  if (line < 0 || line >= static_cast<int>(lines.size())) return 0;
  return runeCount(lines[static_cast<size_t>(line)]);
}

bool Model::textPreview() const { return preview.data().Kind == vfs::PreviewKind::Text; }

namespace {
// Characters of a line beside the caret's two-cell gutter.
int caretTextWidth(const tui::Viewport& vp) { return std::max(vp.Width() - 2, 1); }
}  // namespace

// The preview line drawn at the top of the viewport (wrapped text counts rows).
int Model::topPreviewLine(const std::vector<std::string>& plain) const {
  const int y = preview.viewport().YOffset();
  if (!cfg.Preview.WrapText) return y;
  int row = 0;
  for (int i = 0; i < static_cast<int>(plain.size()); ++i) {
    row += static_cast<int>(rowStarts(plain[static_cast<size_t>(i)], preview.viewport().Width()).size());
    if (row > y) return i;
  }
  // An offset past all rows gives the last line, and -1 when there are no lines.
  return static_cast<int>(plain.size()) - 1;
}

// The rows line i takes as drawn in caret mode: the caret past the end of its
// line stands on a blank of its own.
std::vector<int> Model::caretRowStarts(const std::vector<std::string>& plain, int i) const {
  std::string line = i < static_cast<int>(plain.size()) ? plain[static_cast<size_t>(i)] : std::string();
  // A caret at the end of its line gets an extra blank, which can add a row. "abcd" at width 4
  // with the caret at col 4 takes two rows.
  if (modes.caret() && i == modes.caret()->line && modes.caret()->col >= runeCount(line)) line += ' ';
  return rowStarts(line, caretTextWidth(preview.viewport()));
}

Cmd Model::toggleCaretMode() {
  // Mouse selection is checked first, then the pane and preview kind. Only then does the toggle
  // switch the caret off or on.
  if (modes.selectMode()) {
    status = "Disable Ctrl+T mouse selection first";
    return Cmd();
  }
  if (!modes.infoMode() || !textPreview()) {
    status = "Caret mode works only for text preview in info pane";
    return Cmd();
  }
  if (modes.cursorMode()) {
    core::Log("[TOGGLE] Caret mode: off");
    exitCaretMode("Caret mode: off");
    return Cmd();
  }
  auto lines = previewPlainLines();
  if (lines.empty()) {
    status = "Nothing to navigate";
    return Cmd();
  }
  // The caret starts on the top visible line, at the last column it was used in, clamped to that
  // line's length.
  const int line = std::clamp(topPreviewLine(lines), 0, static_cast<int>(lines.size()) - 1);
  const int col = std::clamp(modes.lastCaretCol(), 0, runeCount(lines[static_cast<size_t>(line)]));
  modes.enterCaret(line, col);
  ensureTextCursorVisible();
  syncPreviewContent();
  core::Log("[TOGGLE] Caret mode: on (line=%d col=%d)", line, col);
  status = "Caret mode: h/j/k/l move, v select, Esc exit";
  return Cmd();
}

void Model::exitCaretMode(const std::string& st) {
  if (modes.cursorMode()) {
    core::Log("[TOGGLE] exitCaretMode: %s", st);
    modes.leaveCaret();
    syncPreviewContent();
  }
  status = st;
}

Cmd Model::toggleVisualMode() {
  if (modes.viewMode()) {
    status = "F3 uses plain text mouse selection; visual mode is for info pane";
    return Cmd();
  }
  if (modes.selectMode()) {
    status = "Disable Ctrl+T mouse selection first";
    return Cmd();
  }
  if (!modes.infoMode() || !textPreview()) {
    status = "Visual mode works only for text preview";
    return Cmd();
  }
  if (modes.visualMode()) {
    core::Log("[TOGGLE] Visual mode: off");
    exitVisualMode("Visual mode: off");
    return Cmd();
  }
  auto lines = previewPlainLines();
  if (lines.empty()) {
    status = "Nothing to select";
    return Cmd();
  }
  // Visual mode is entered with the top visible line and the index of the last line.
  modes.enterVisual(topPreviewLine(lines), static_cast<int>(lines.size()) - 1);
  const Caret& c = *modes.caret();
  ensureTextCursorVisible();
  syncPreviewContent();
  core::Log("[TOGGLE] Visual mode: on (anchor=%d col=%d)", c.visual->anchorLine, c.visual->anchorCol);
  status = "Visual mode: h/j/k/l move, y copy, Esc exit";
  return Cmd();
}

void Model::exitVisualMode(const std::string& st) {
  if (modes.visualMode()) {
    core::Log("[TOGGLE] exitVisualMode: %s", st);
    modes.leaveVisual();
    syncPreviewContent();
  }
  status = st;
}

void Model::moveTextCursorLine(int d) {
  if (!modes.caret()) return;
  auto lines = previewPlainLines();
  if (!lines.empty() && cfg.Preview.WrapText) {
    // Wrapped text: the caret moves over the rows drawn, keeping its place in the row.
    Caret& c = *modes.caret();
    const int last = static_cast<int>(lines.size()) - 1;
    for (int step = 0; step < std::abs(d); ++step) {
      const auto starts = caretRowStarts(lines, c.line);
      // k is the caret's row and inRow its offset within the row. With starts {0,4,8} and col 5,
      // moving down gives col 9. Moving up gives min(0+1, 3), which is 1; the min keeps the caret
      // inside the previous row when that row is short.
      const int k = rowOf(starts, c.col), inRow = c.col - starts[static_cast<size_t>(k)];
      if (d > 0 && k + 1 < static_cast<int>(starts.size())) {
        c.col = starts[static_cast<size_t>(k + 1)] + inRow;
      } else if (d < 0 && k > 0) {
        c.col = std::min(starts[static_cast<size_t>(k - 1)] + inRow, starts[static_cast<size_t>(k)] - 1);
      } else if (d > 0 && c.line < last) {
        ++c.line;
        c.col = inRow;
      } else if (d < 0 && c.line > 0) {
        --c.line;
        const auto prev = caretRowStarts(lines, c.line);
        c.col = prev.back() + inRow;
      } else {
        break;
      }
      c.col = std::clamp(c.col, 0, runeCount(lines[static_cast<size_t>(c.line)]));
    }
  } else if (!lines.empty()) {
    Caret& c = *modes.caret();
    // Unwrapped lines move by whole lines, and the column is clamped to the new line's length.
    c.line = std::clamp(c.line + d, 0, static_cast<int>(lines.size()) - 1);
    c.col = std::clamp(c.col, 0, runeCount(lines[static_cast<size_t>(c.line)]));
  }
  ensureTextCursorVisible();
  syncPreviewContent();
}

void Model::moveTextCursorCol(int d) {
  if (!modes.caret()) return;
  Caret& c = *modes.caret();
  // Column len, one past the last character, is allowed so the caret can stand at the end of the
  // line.
  c.col = std::clamp(c.col + d, 0, lineRuneCount(c.line));
  ensureTextCursorVisible();
  syncPreviewContent();
}

void Model::moveTextCursorWordForward() {
  if (!modes.caret()) return;
  auto lines = previewPlainLines();
  Caret& c = *modes.caret();
  const int n = static_cast<int>(lines.size());
  if (n > 0) {
    // The caret skips the rest of the current word and then the gap after it. Reaching the end of
    // a line continues on the next line at col 0. If no word is found, the caret goes to the end
    // of the last line.
    int line = std::clamp(c.line, 0, n - 1);
    std::u32string r = core::DecodeUtf8(lines[static_cast<size_t>(line)]);
    int col = std::clamp(c.col, 0, static_cast<int>(r.size()));
    bool found = false;
    for (;;) {
      while (col < static_cast<int>(r.size()) && isWordRune(r[static_cast<size_t>(col)])) ++col;
      while (col < static_cast<int>(r.size()) && !isWordRune(r[static_cast<size_t>(col)])) ++col;
      if (col < static_cast<int>(r.size())) {
        found = true;
        break;
      }
      if (line + 1 >= n) break;
      ++line;
      r = core::DecodeUtf8(lines[static_cast<size_t>(line)]);
      col = 0;
    }
    if (found) {
      c.line = line;
      c.col = col;
    } else {
      c.line = n - 1;
      c.col = runeCount(lines[static_cast<size_t>(n - 1)]);
    }
  }
  ensureTextCursorVisible();
  syncPreviewContent();
}

void Model::moveTextCursorWordBackward() {
  if (!modes.caret()) return;
  auto lines = previewPlainLines();
  Caret& c = *modes.caret();
  const int n = static_cast<int>(lines.size());
  if (n > 0) {
    int line = std::clamp(c.line, 0, n - 1);
    std::u32string r = core::DecodeUtf8(lines[static_cast<size_t>(line)]);
    int col = std::clamp(c.col, 0, static_cast<int>(r.size()));
    // At col 0, the caret steps back to the end of earlier lines first. It then scans left past
    // non-word characters to a word and on to that word's start: "foo bar" at col 7 gives 4. With
    // nothing found, the caret goes to the start.
    while (col == 0 && line > 0) {
      --line;
      r = core::DecodeUtf8(lines[static_cast<size_t>(line)]);
      col = static_cast<int>(r.size());
    }
    bool found = false;
    for (;;) {
      int i = col - 1;
      while (i >= 0 && !isWordRune(r[static_cast<size_t>(i)])) --i;
      if (i >= 0) {
        while (i > 0 && isWordRune(r[static_cast<size_t>(i - 1)])) --i;
        c.line = line;
        c.col = i;
        found = true;
        break;
      }
      if (line == 0) break;
      --line;
      r = core::DecodeUtf8(lines[static_cast<size_t>(line)]);
      col = static_cast<int>(r.size());
    }
    if (!found) {
      c.line = 0;
      c.col = 0;
    }
  }
  ensureTextCursorVisible();
  syncPreviewContent();
}

void Model::ensureTextCursorVisible() {
  if (!modes.caret()) return;
  // The height is at least 1, so the scroll arithmetic below always has one visible row.
  const int H = std::max(preview.viewport().Height(), 1);
  int line = modes.caret()->line;
  Caret& c = *modes.caret();
  if (cfg.Preview.WrapText) {
    // Rows of the lines above, and the caret's row in its own line.
    auto lines = previewPlainLines();
    int row = 0;
    for (int i = 0; i < line && i < static_cast<int>(lines.size()); ++i)
      row += static_cast<int>(caretRowStarts(lines, i).size());
    // When wrapped, line becomes a drawn row, counting the extra blank row of caretRowStarts, and
    // sideways scrolling is reset.
    line = row + rowOf(caretRowStarts(lines, line), c.col);
    c.xOffset = 0;
  } else {
    // Unwrapped text scrolls sideways so the caret stays in sight.
    const int w = caretTextWidth(preview.viewport());
    if (c.col < c.xOffset) c.xOffset = c.col;
    // With width 10 and col 15 at xOffset 0, the offset becomes 6, so col 15 is the last visible
    // cell.
    if (c.col >= c.xOffset + w) c.xOffset = c.col - w + 1;
    c.xOffset = std::max(c.xOffset, 0);
  }
  // The content may not hold the caret's line yet; offsets are set after refilling too.
  int y = preview.viewport().YOffset();
  if (line < y) y = line;
  // The view scrolls just enough to bring the caret's row to its top or bottom edge.
  if (line > y + H - 1) y = line - H + 1;
  preview.setYOffset(y);
}

TextRange Model::visualSelectionBounds() const {
  const Caret& c = *modes.caret();
  // Anchor and caret are put in order, and the lines are clamped to the preview's range. Columns
  // are left as they are; callers clamp them to each line's length.
  TextRange r = normalizeSelection(c.visual->anchorLine, c.visual->anchorCol, c.line, c.col);
  const int last = std::max(static_cast<int>(previewPlainLines().size()) - 1, 0);
  r.startLine = std::clamp(r.startLine, 0, last);
  r.endLine = std::clamp(r.endLine, 0, last);
  return r;
}

std::string Model::renderTextCursorContent() const {
  auto rendered = previewRenderedLines();
  if (rendered.empty() || !modes.caret()) return "";
  auto plain = previewPlainLines();
  const Colors& p = styles.c;
  const Caret& c = *modes.caret();
  const bool visual = c.visual.has_value();
  const TextRange sel = visual ? visualSelectionBounds() : TextRange{};
  const tui::Style selSt = sty(p.Text, p.Marked);
  const tui::Style caretSt = sty(p.Background, p.Warning, true);
  const tui::Style flashSt = sty(p.Background, p.Accent, true);
  const bool wrap = cfg.Preview.WrapText;
  const int w = caretTextWidth(preview.viewport());
  // A drawn line: wrapped into rows under a blank gutter (unstyled, so the
  // line's colours carry on), or shifted to where the caret's column is in sight.
  auto placeRows = [&](const std::string& text) {
    // Unwrapped text is cut at the sideways offset. Wrapped rows are indented two spaces after
    // every break, so continuation rows line up under the gutter.
    if (!wrap) return c.xOffset > 0 ? dropRunes(text, c.xOffset) : text;
    return core::ReplaceAll(wrapAnsi(text, w), "\n", "\n  ");
  };

  std::string out;
  for (int i = 0; i < static_cast<int>(rendered.size()); ++i) {
    const std::string& line = rendered[static_cast<size_t>(i)];
    // A rendered line with no plain counterpart counts as zero characters long.
    const int len = i < static_cast<int>(plain.size()) ? runeCount(plain[static_cast<size_t>(i)]) : 0;
    std::string_view mark = "  ";
    tui::Style markSt = sty(p.Muted, {});
    // ◆ marks a line holding both anchor and caret, │ the anchor alone, and ▶ the caret line.
    if (visual && i == c.visual->anchorLine && i == c.line) {
      mark = "◆ ";
      markSt = sty(p.Warning, {}, true);
    } else if (visual && i == c.visual->anchorLine) {
      mark = "│ ";
      markSt = sty(p.Info, {}, true);
    } else if (i == c.line) {
      mark = "▶ ";
      markSt = sty(p.Accent, {}, true);
    }
    if (i > 0) out += '\n';
    // The flashed line loses its own colours and has no caret or selection drawn on it.
    if (i == modes.yankFlashLine()) {
      out += tui::Styled(std::string(mark), flashSt);
      out += placeRows(tui::Styled(tui::StripAnsi(line), flashSt));
      continue;
    }
    std::string text = line;
    if (visual && i >= sel.startLine && i <= sel.endLine) {
      // On a selected line of length 10 that starts at col 3 and ends on a later line, columns 3
      // to 10 are restyled. An empty range is left unstyled.
      int from = std::min(i == sel.startLine ? sel.startCol : 0, len);
      int to = std::min(i == sel.endLine ? sel.endCol : len, len);
      if (to > from) text = restyleRange(text, from, to, selSt);
    }
    if (i == c.line) {
      int col = std::clamp(c.col, 0, len);
      // At the end of the line the caret is an appended styled blank, which matches the extra
      // blank caretRowStarts counts.
      if (col < len)
        text = restyleRange(text, col, col + 1, caretSt);
      else
        text += tui::Styled(" ", caretSt);
    }
    out += tui::Styled(mark, markSt) + placeRows(text);
  }
  return keepPanelBackground(out, p);
}

Cmd Model::yankVisualSelection() {
  if (!modes.visualMode() || !textPreview()) {
    status = "Visual mode is not active";
    return Cmd();
  }
  auto lines = previewPlainLines();
  if (lines.empty()) {
    exitVisualMode("Nothing to copy");
    return Cmd();
  }
  TextRange r = visualSelectionBounds();
  std::vector<std::string> parts;
  // Each line is sliced from the start column (first line only) to the end column (last line
  // only), and the slices are joined with newlines. A failed copy leaves visual mode on.
  for (int i = r.startLine; i <= r.endLine; ++i) {
    const std::string& l = lines[static_cast<size_t>(i)];
    int from = i == r.startLine ? r.startCol : 0;
    int to = i == r.endLine ? r.endCol : runeCount(l);
    parts.push_back(sliceRunes(l, from, to));
  }
  if (auto st = copyTextToClipboard(core::Join(parts, "\n")); !st) {
    status = core::Format("Copy failed: %v", st.error().Message());
    return Cmd();
  }
  exitVisualMode("Copied selection");
  return Cmd();
}

Cmd Model::yankCursorLine() {
  if (!modes.cursorMode() || !textPreview()) {
    status = "Caret mode is not active";
    return Cmd();
  }
  auto lines = previewPlainLines();
  if (lines.empty()) {
    status = "Nothing to copy";
    return Cmd();
  }
  // The caret line is clamped before copying. The flash then starts, and the returned tick ends
  // it.
  const int line = std::clamp(modes.caret()->line, 0, static_cast<int>(lines.size()) - 1);
  if (auto st = copyTextToClipboard(lines[static_cast<size_t>(line)]); !st) {
    status = core::Format("Copy failed: %v", st.error().Message());
    return Cmd();
  }
  modes.flashYank(line);
  syncPreviewContent();
  status = "Copied current line";
  return dismissYankFlashCmd();
}

Cmd Model::dismissYankFlashCmd() {
  return Cmd::Tick(kYankFlash, [] { return Msg(dismissYankFlashMsg{}); });
}

// The keys are tested in order: caret toggle, visual toggle, cancel, and yank. In visual mode one
// y copies the selection; otherwise the first y only arms a second y, which copies the line.
Cmd Model::handleCaretKey(Actions act) {
  if (act.has(Action::Caret)) return toggleCaretMode();
  if (act.has(Action::Visual)) {
    if (modes.visualMode()) {
      exitVisualMode("Visual mode: off");
      return Cmd();
    }
    return toggleVisualMode();
  }
  if (act.has(Action::Cancel) || act.has(Action::Close)) {
    if (modes.visualMode())
      exitVisualMode("Visual mode: off");
    else
      exitCaretMode("Caret mode: off");
    return Cmd();
  }
  if (act.has(Action::Yank)) {
    if (modes.visualMode()) return yankVisualSelection();
    if (modes.pendingY()) {
      modes.setPendingY(false);
      return yankCursorLine();
    }
    modes.setPendingY(true);
    status = "Press y again to copy current line";
    return Cmd();
  }
  // A page is the viewport height less two, at least 1: a height of 20 moves 18 lines, or rows
  // when wrapped.
  const int page = std::max(preview.viewport().Height() - 2, 1);
  if (act.has(Action::Up)) moveTextCursorLine(-1);
  else if (act.has(Action::Down)) moveTextCursorLine(1);
  else if (act.has(Action::CaretLeft)) moveTextCursorCol(-1);
  else if (act.has(Action::CaretRight)) moveTextCursorCol(1);
  else if (act.has(Action::PageUp)) moveTextCursorLine(-page);
  else if (act.has(Action::PageDown)) moveTextCursorLine(page);
  else if (act.has(Action::WordForward)) moveTextCursorWordForward();
  else if (act.has(Action::WordBackward)) moveTextCursorWordBackward();
  return Cmd();
}

}  // namespace ui
