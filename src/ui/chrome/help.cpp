// The keyboard help.
#include "ui/chrome/help.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "config/version.h"
#include "core/log.h"
#include "core/format.h"
#include "core/text.h"
#include "ui/draw/modal.h"
#include "ui/keys/keymap.h"
#include "ui/model.h"

namespace ui {

namespace {
// Title line drawn above the body; it is not part of the generated body text, so it never scrolls.
const char kHelpTitle[] = "Keyboard Help";

// One help item: a binding of the map, or keys the routing reads by name.
struct HelpItem {
  // Member pointer into the key map, read when the help opens so rebound keys show; when null,
  // fixedKeys is printed instead.
  Binding KeyMap::*binding = nullptr;
  // Literal key text for keys the map does not hold; only read when binding is null.
  const char* fixedKeys = nullptr;
  const char* what = "";
};

struct HelpSection {
  const char* title;
  std::vector<HelpItem> items;
};

// Built once on first call; the order here is the order of the help, and each title must match a
// header string in renderHelpModal to get its own color.
const std::vector<HelpSection>& helpSections() {
  static const std::vector<HelpSection> sections = {
      {"Navigation",
       {{&KeyMap::Down, nullptr, "move down"},
        {&KeyMap::Up, nullptr, "move up"},
        {&KeyMap::SelectDown, nullptr, "mark entry and move down"},
        {&KeyMap::SelectUp, nullptr, "mark entry and move up"},
        {&KeyMap::PageDown, nullptr, "page down"},
        {&KeyMap::PageUp, nullptr, "page up"},
        {&KeyMap::Home, nullptr, "first entry"},
        {&KeyMap::End, nullptr, "last entry"},
        {&KeyMap::Open, nullptr, "open directory, archive or file"},
        {&KeyMap::Back, nullptr, "go to parent directory"},
        {&KeyMap::Switch, nullptr, "switch active pane"},
        {&KeyMap::HistoryBack, nullptr, "directory history back"},
        {&KeyMap::HistoryForward, nullptr, "directory history forward"},
        {&KeyMap::Filter, nullptr, "filter entries by name in current pane"},
        {&KeyMap::Mirror, nullptr, "show this directory in the other pane"},
        {&KeyMap::SSH, nullptr, "SSH hosts in this pane"},
        {&KeyMap::Refresh, nullptr, "refresh both panes"},
        {&KeyMap::Redraw, nullptr, "redraw the screen"},
        {&KeyMap::Quit, nullptr, "quit"}}},
      {"Dialogs and Transfers",
       {{&KeyMap::Copy, nullptr, "copy to the other pane"},
        {&KeyMap::Move, nullptr, "move to the other pane"},
        {&KeyMap::Rename, nullptr, "rename entry"},
        {&KeyMap::Mkdir, nullptr, "create directory"},
        {&KeyMap::Delete, nullptr, "delete, or move to trash"},
        {&KeyMap::Archive, nullptr, "pack into an archive in the other pane"},
        {&KeyMap::Unpack, nullptr, "unpack archive into the other pane"},
        {&KeyMap::DirSize, nullptr, "calculate selected directory size"},
        {&KeyMap::Confirm, nullptr, "confirm a dialog"},
        {&KeyMap::Cancel, nullptr, "cancel a dialog (also n)"},
        {nullptr, "d", "delete dialog: trash or permanent"},
        {nullptr, "f", "archive dialog: zip, tar or tar.gz"},
        {&KeyMap::Background, nullptr, "progress: continue in background"},
        {&KeyMap::ProgressCancel, nullptr, "progress: cancel the job"}}},
      {"View and Panels",
       {{&KeyMap::Help, nullptr, "this help"},
        {&KeyMap::View, nullptr, "view file on the whole screen"},
        {&KeyMap::Info, nullptr, "info pane: preview and details"},
        {&KeyMap::Caret, nullptr, "show text caret in preview pane"},
        {&KeyMap::Visual, nullptr, "start visual selection from caret"},
        {nullptr, "h / l", "move caret left/right"},
        {nullptr, "w / b", "move caret by word"},
        {nullptr, "yy", "copy current line in caret mode"},
        {nullptr, "y", "copy visual selection to clipboard"},
        {&KeyMap::SelectText, nullptr, "mouse selection mode in text preview pane"},
        {&KeyMap::Cancel, nullptr, "close view/info/caret mode"},
        {&KeyMap::ToggleHidden, nullptr, "toggle hidden files"},
        {&KeyMap::CycleSort, nullptr, "cycle sort mode"},
        {&KeyMap::CycleTheme, nullptr, "select theme"}}},
      {"Mouse",
       {{nullptr, "Click", "select entry"},
        {nullptr, "Double click", "open entry"},
        {nullptr, "Right click", "info pane for that entry"},
        {nullptr, "Wheel", "move cursor, or scroll the preview"},
        {nullptr, "Click on path", "copy the info pane's path"}}},
  };
  return sections;
}

}  // namespace

// Splits a name at '+' and labels each part: a part in the named table takes its label, any other
// part longer than one code point gets its first byte upper-cased, and a one-code-point part stays
// as typed, so "ctrl+pgup" becomes "Ctrl+PgUp" and "ctrl+r" becomes "Ctrl+r".
std::string keyLabel(std::string_view name) {
  if (name == " ") return "Space";
  if (core::Utf8Length(name) == 1) return std::string(name);
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"pgup", "PgUp"}, {"pgdown", "PgDn"}, {"delete", "Del"}, {"insert", "Ins"}, {"esc", "Esc"},
      {"backspace", "Backspace"}};
  std::string out;
  for (std::string_view part : core::Split(name, "+")) {
    if (!out.empty()) out += "+";
    std::string word(part);
    for (const auto& [k, v] : named)
      if (part == k) word = v;
    // word == part means no table entry matched; the length is counted in code points, so a single
    // multi-byte character is left alone.
    if (word == part && core::Utf8Length(part) > 1) {
      // "f5" -> "F5", "ctrl" -> "Ctrl"; a single typed character keeps its case.
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    }
    out += word;
  }
  return out;
}

// An empty key list gives an empty string, which helpBody takes as a binding to leave out.
std::string bindingLabel(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += " / ";
    out += keyLabel(k);
  }
  return out;
}

// Sections are separated by one blank line, and each item is two spaces, its keys, two spaces, its
// description; splitHelpItem and renderHelpModal read lines by exactly that layout.
std::string helpBody(const KeyMap& km) {
  std::string out;
  for (const HelpSection& sec : helpSections()) {
    if (!out.empty()) out += "\n\n";
    out += sec.title;
    for (const HelpItem& it : sec.items) {
      std::string label = it.binding ? bindingLabel((km.*it.binding).keys) : std::string(it.fixedKeys);
      if (label.empty()) continue;  // a binding left without keys
      out += "\n  " + label + "  " + it.what;
    }
  }
  return out;
}

// Takes the first run of two spaces with text on both sides as the split, so single spaces inside
// keys survive: "  h / l  move caret left/right" gives "h / l" and "move caret left/right". A line
// with no such run is all keys with an empty description.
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

// The body is rebuilt from the current key map on each open; the note joins the close keys with
// "/" rather than " / " to keep the hint short.
void Model::openHelpModal() {
  HelpDialog d;
  d.body = helpBody(keys);
  d.note = "v" + std::string(config::Version()) + "  —  " + core::ReplaceAll(bindingLabel(keys.Help.keys), " / ", "/") + " or Esc to close";
  dialog = std::move(d);
  status = "Help opened";
}

namespace {

// Counts the same '\n' split that renderHelpModal turns into one row per line, so the scroll limit
// here matches the rows drawn there.
int helpBodyLines(const HelpDialog& d) { return static_cast<int>(core::Split(d.body, "\n").size()); }

// Rows the body gets: the box, the title and the closing hint keep theirs.
int helpBodyRows(int screenHeight) { return dialogRows(screenHeight, 4); }

}  // namespace

Cmd Model::handleHelpKey(HelpDialog& d, Actions act) {
  if (act.has(Action::Cancel) || act.has(Action::Close) || act.has(Action::Confirm) || act.has(Action::Help)) {
    closeModal();
    status = "Help closed";
    return Cmd();
  }
  // A help taller than the screen scrolls.
  const int rows = helpBodyRows(height);
  // Largest first line that still fills the window, 0 when the body fits; with 60 lines and 20
  // rows it is 40.
  const int last = std::max(helpBodyLines(d) - rows, 0);
  if (act.has(Action::Up)) d.scroll -= 1;
  else if (act.has(Action::Down)) d.scroll += 1;
  else if (act.has(Action::PageUp)) d.scroll -= rows;
  else if (act.has(Action::PageDown)) d.scroll += rows;
  else if (act.has(Action::Home)) d.scroll = 0;
  else if (act.has(Action::End)) d.scroll = last;
  // One clamp covers every step: PageDown from 30 gives 50, kept at 40; PageUp from 5 gives -15,
  // kept at 0.
  d.scroll = std::clamp(d.scroll, 0, last);
  return Cmd();
}

// Each body line becomes one row, classed by its text as blank, item (two leading spaces), muted
// note (ending in '.') or section header colored by its title; the rows then pass through a scroll
// window between the title and the closing hint.
tui::Block renderHelpModal(int W, int screenHeight, const HelpDialog& d, const Styles& s) {
  const Colors& p = s.c;
  int C = W < 9 ? 2 : W - 6;
  std::vector<tui::Block> body;
  std::vector<tui::Block>& lines = body;
  for (const auto& l : core::Split(d.body, "\n")) {
    if (isBlank(l)) {
      lines.push_back(blankLine(C, p));
    } else if (l.starts_with("  ")) {
      auto [k, d] = splitHelpItem(l);
      // An indented line with no two-space split is drawn whole as plain text.
      if (d.empty()) {
        lines.push_back(textLine(core::TrimSpace(l), C, sty(p.Text, p.Panel), p));
      } else {
        tui::Block b = blankLine(C, p);
        // Keys get a fixed 24-cell column; the description starts at cell 24 only when the content
        // is wider than that, so a narrow help shows keys alone.
        b.PutText(0, 0, k, sty(p.FooterKey, p.Panel, true), std::min(24, C));
        if (C > 24) b.PutText(24, 0, d, sty(p.Text, p.Panel), C - 24);
        lines.push_back(b);
      }
    } else if (l.ends_with(".")) {
      lines.push_back(textLine(l, C, sty(p.Muted, p.Panel), p));
    } else {
      const tui::Color* c = &p.Accent;
      // Titles are matched by their exact text, so a renamed section falls back to the accent
      // color.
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
  // The scroll is clamped again because the screen may have shrunk since the last key set it.
  const int first = scrolls ? std::clamp(d.scroll, 0, total - rows) : 0;
  std::vector<tui::Block> shown;
  shown.push_back(textLine(kHelpTitle, C, sty(p.Accent, p.Panel, true), p));
  shown.push_back(blankLine(C, p));
  for (int i = first; i < total && i < first + rows; ++i) shown.push_back(std::move(body[static_cast<size_t>(i)]));
  // The closing hint always shows; when the body scrolls it says how.
  shown.push_back(blankLine(C, p));
  std::string note = d.note;
  // Rows are shown one-based: first 40 with 20 rows of 60 reads "41–60/60".
  if (scrolls) note += core::Format("  ·  ↑/↓ %d–%d/%d", first + 1, first + rows, total);
  Colors hp = p;
  hp.Muted = p.FooterKey;  // the help's note draws its plain words as keys
  // When the token hint yields nothing, the note is drawn as one bold line instead.
  if (auto hint = renderModalHintTokens(note, C, hp)) {
    shown.push_back(*hint);
  } else {
    shown.push_back(textLine(note, C, sty(p.FooterKey, p.Panel, true), p));
  }
  return boxModal(shown, C, p);
}

}  // namespace ui
