// The keyboard help.
#include "ui/chrome/help.h"

#include <algorithm>
#include <vector>

#include "config/version.h"
#include "core/log.h"
#include "core/format.h"
#include "core/text.h"
#include "ui/draw/modal.h"
#include "ui/model.h"

namespace ui {

namespace {
const char kHelpTitle[] = "Keyboard Help";
const std::string kHelpNote = "v" + std::string(config::Version()) + "  —  F1/? or Esc to close";
}  // namespace

const char* const kHelpBody =
    "Navigation\n"
    "  j / Down  move down\n"
    "  k / Up  move up\n"
    "  Shift+Down/J  extend selection down\n"
    "  Shift+Up/K  extend selection up\n"
    "  PgUp / PgDn  page up / down\n"
    "  Home / End  first / last entry\n"
    "  Enter / Right  open selected entry\n"
    "  Backspace/Left  go to parent directory\n"
    "  Tab / h / l  switch active pane\n"
    "  Alt+Left  directory history back\n"
    "  Alt+Right  directory history forward\n"
    "  /  filter entries by name in current pane\n"
    "  Ctrl+r  refresh both panes\n"
    "  Ctrl+l  redraw the screen\n"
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

void Model::openHelpModal() {
  dialog = HelpDialog{};
  status = "Help opened";
}

namespace {

int helpBodyLines() {
  static const int n = static_cast<int>(core::Split(kHelpBody, "\n").size());
  return n;
}

// Rows the body gets: the box, the title and the closing hint keep theirs.
int helpBodyRows(int screenHeight) { return dialogRows(screenHeight, 4); }

}  // namespace

Cmd Model::handleHelpKey(HelpDialog& d, const tui::KeyMsg& key) {
  const std::string& k = key.name;
  if (keys.Cancel.Matches(k) || k == "q" || keys.Confirm.Matches(k) || keys.Help.Matches(k)) {
    closeModal();
    status = "Help closed";
    return Cmd();
  }
  // A help taller than the screen scrolls.
  const int rows = helpBodyRows(height);
  const int last = std::max(helpBodyLines() - rows, 0);
  if (keys.Up.Matches(k)) d.scroll -= 1;
  else if (keys.Down.Matches(k)) d.scroll += 1;
  else if (keys.PageUp.Matches(k)) d.scroll -= rows;
  else if (keys.PageDown.Matches(k)) d.scroll += rows;
  else if (keys.Home.Matches(k)) d.scroll = 0;
  else if (keys.End.Matches(k)) d.scroll = last;
  d.scroll = std::clamp(d.scroll, 0, last);
  return Cmd();
}

tui::Block renderHelpModal(int W, int screenHeight, const HelpDialog& d, const Styles& s) {
  const Colors& p = s.c;
  int C = W < 9 ? 2 : W - 6;
  std::vector<tui::Block> body;
  std::vector<tui::Block>& lines = body;
  for (const auto& l : core::Split(kHelpBody, "\n")) {
    if (isBlank(l)) {
      lines.push_back(blankLine(C, p));
    } else if (l.starts_with("  ")) {
      auto [k, d] = splitHelpItem(l);
      if (d.empty()) {
        lines.push_back(textLine(core::TrimSpace(l), C, sty(p.Text, p.Panel), p));
      } else {
        tui::Block b = blankLine(C, p);
        b.PutText(0, 0, k, sty(p.FooterKey, p.Panel, true), std::min(24, C));
        if (C > 24) b.PutText(24, 0, d, sty(p.Text, p.Panel), C - 24);
        lines.push_back(b);
      }
    } else if (l.ends_with(".")) {
      lines.push_back(textLine(l, C, sty(p.Muted, p.Panel), p));
    } else {
      const tui::Color* c = &p.Accent;
      if (l == "Navigation") c = &p.HelpNav;
      else if (l == "View and Panels") c = &p.HelpPanels;
      else if (l == "Dialogs and Transfers") c = &p.HelpDialogs;
      else if (l == "Mouse") c = &p.HelpMouse;
      lines.push_back(textLine(l, C, sty(*c, p.Panel, true), p));
    }
  }
  const int rows = helpBodyRows(screenHeight);
  const int total = static_cast<int>(body.size());
  const bool scrolls = total > rows;
  const int first = scrolls ? std::clamp(d.scroll, 0, total - rows) : 0;
  std::vector<tui::Block> shown;
  shown.push_back(textLine(kHelpTitle, C, sty(p.Accent, p.Panel, true), p));
  shown.push_back(blankLine(C, p));
  for (int i = first; i < total && i < first + rows; ++i) shown.push_back(std::move(body[static_cast<size_t>(i)]));
  // The closing hint always shows; when the body scrolls it says how.
  shown.push_back(blankLine(C, p));
  std::string note = kHelpNote;
  if (scrolls) note += core::Format("  ·  ↑/↓ %d–%d/%d", first + 1, first + rows, total);
  Colors hp = p;
  hp.Muted = p.FooterKey;  // the help's note draws its plain words as keys
  if (auto hint = renderModalHintTokens(note, C, hp)) {
    shown.push_back(*hint);
  } else {
    shown.push_back(textLine(note, C, sty(p.FooterKey, p.Panel, true), p));
  }
  return boxModal(shown, C, p);
}

}  // namespace ui
