/*
 * Maps key names to actions. Each bindable action has a Binding field in KeyMap, reached through
 * the member-pointer table kBindings in the order of Action. The actions after those have only the
 * fixed keys in kFixedKeys. Resolve collects every action whose binding or fixed key matches a
 * name, so one key can yield several actions. translateKeyMsg rewrites a key's text and name
 * through a fixed character table.
 */
#include "ui/keys/keymap.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/text.h"

namespace ui {

namespace {

Binding B(std::vector<std::string> keys, std::string label, std::string text) {
  return Binding{std::move(keys), std::move(label), std::move(text)};
}

// Built once, on first use. Each character of from maps to the character at the same index of to,
// and the loop stops at the shorter string, so an unpaired character stays unmapped.
const std::unordered_map<char32_t, char32_t>& layoutTable() {
  static const std::unordered_map<char32_t, char32_t> table = [] {
    const std::u32string from =
        U"йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";
    const std::u32string to = U"qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>~";
    std::unordered_map<char32_t, char32_t> m;
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) m[from[i]] = to[i];
    return m;
  }();
  return table;
}

// Replaces every mapped character; reports whether any was.
bool translateText(std::string_view in, std::string& out) {
  const auto& table = layoutTable();
  bool changed = false;
  out.clear();
  while (!in.empty()) {
    char32_t cp;
    // n is the byte length of one encoded character, so the text advances by whole characters.
    size_t n = core::DecodeRune(in, &cp);
    auto it = table.find(cp);
    // The ValidUtf8 check keeps bytes that are not valid UTF-8 as they are, even when the value
    // decoded from them is in the table.
    if (it != table.end() && core::ValidUtf8(in.substr(0, n))) {
      core::AppendRune(out, it->second);
      changed = true;
    } else {
      out.append(in.substr(0, n));
    }
    in.remove_prefix(n);
  }
  return changed;
}

// The key map's bindings in the order of Action.
constexpr std::array<Binding KeyMap::*, kBindableActions> kBindings = {
    &KeyMap::Help,         &KeyMap::Visual,      &KeyMap::Caret,          &KeyMap::View,
    &KeyMap::Rename,       &KeyMap::Info,        &KeyMap::Archive,        &KeyMap::SelectText,
    &KeyMap::ToggleHidden, &KeyMap::CycleTheme,  &KeyMap::CycleSort,      &KeyMap::SSH,
    &KeyMap::Mirror,       &KeyMap::Up,          &KeyMap::Down,           &KeyMap::SelectUp,
    &KeyMap::SelectDown,   &KeyMap::PageUp,      &KeyMap::PageDown,       &KeyMap::Home,
    &KeyMap::End,          &KeyMap::Open,        &KeyMap::Back,           &KeyMap::Switch,
    &KeyMap::Filter,       &KeyMap::Refresh,     &KeyMap::DirSize,        &KeyMap::Copy,
    &KeyMap::Move,         &KeyMap::Mkdir,       &KeyMap::Delete,         &KeyMap::Unpack,
    &KeyMap::Confirm,      &KeyMap::Background,  &KeyMap::ProgressCancel, &KeyMap::Cancel,
    &KeyMap::Quit,         &KeyMap::HistoryBack, &KeyMap::HistoryForward, &KeyMap::Redraw,
};
// A binding added to the key map needs its action, and every action a name.
static_assert(sizeof(KeyMap) == kBindableActions * sizeof(Binding), "a binding of KeyMap has no Action");
// A std::array given too few initializers fills the rest with nullptr, so a missing member pointer
// fails this check.
static_assert(std::ranges::none_of(kBindings, [](auto b) { return b == nullptr; }), "kBindings is short");

constexpr std::array<std::string_view, kActionCount> kActionNames = {
    "Help", "Visual", "Caret", "View", "Rename", "Info", "Archive", "SelectText", "ToggleHidden", "CycleTheme",
    "CycleSort", "SSH", "Mirror", "Up", "Down", "SelectUp", "SelectDown", "PageUp", "PageDown", "Home", "End", "Open",
    "Back", "Switch", "Filter", "Refresh", "DirSize", "Copy", "Move", "Mkdir", "Delete", "Unpack", "Confirm",
    "Background", "ProgressCancel", "Cancel", "Quit", "HistoryBack", "HistoryForward", "Redraw", "Close", "Yes", "No",
    "Accept", "Dismiss", "Yank", "CopyPath", "CaretLeft", "CaretRight", "WordForward", "WordBackward", "ListUp",
    "ListDown", "NextField", "PrevField", "FieldHelp", "FieldHelpLetter", "DeleteMode", "ArchiveFormat",
};
// Likewise, a missing name is left as an empty string_view and fails here.
static_assert(std::ranges::none_of(kActionNames, &std::string_view::empty), "an Action has no name");

struct FixedKey {
  Action action;
  std::string_view key;
};
// Several actions share a key; for example, "y" yields Yes, Yank and CopyPath, and Resolve returns
// all three.
constexpr FixedKey kFixedKeys[] = {
    {Action::Close, "q"},         {Action::Yes, "y"},          {Action::No, "n"},
    {Action::Accept, "enter"},    {Action::Dismiss, "esc"},    {Action::Yank, "y"},
    {Action::CopyPath, "y"},      {Action::CopyPath, "Y"},     {Action::CopyPath, "ctrl+c"},
    {Action::CaretLeft, "left"},  {Action::CaretLeft, "h"},    {Action::CaretRight, "right"},
    {Action::CaretRight, "l"},    {Action::WordForward, "w"},  {Action::WordBackward, "b"},
    {Action::ListUp, "up"},       {Action::ListUp, "k"},       {Action::ListDown, "down"},
    {Action::ListDown, "j"},      {Action::NextField, "tab"},  {Action::PrevField, "shift+tab"},
    {Action::FieldHelp, "f1"},    {Action::FieldHelpLetter, "?"},
    {Action::DeleteMode, "d"},    {Action::DeleteMode, "D"},
    {Action::ArchiveFormat, "f"}, {Action::ArchiveFormat, "F"},
};

}  // namespace

// Indexes by the enum's value, so kActionNames must list the names in Action's order.
std::string_view actionName(Action a) { return kActionNames[static_cast<size_t>(a)]; }

// Only the first kBindableActions actions have a binding; passing a fixed-key action would index
// past kBindings.
const Binding& KeyMap::of(Action a) const { return this->*kBindings[static_cast<size_t>(a)]; }

// Bindable matches are added first, then fixed keys; a name that matches nothing adds nothing to
// out.
Actions KeyMap::Resolve(std::string_view name) const {
  Actions out;
  for (size_t i = 0; i < kBindableActions; ++i)
    if ((this->*kBindings[i]).Matches(name)) out.add(static_cast<Action>(i));
  for (const FixedKey& f : kFixedKeys)
    if (f.key == name) out.add(f.action);
  return out;
}

// Some defaults overlap: "v" is both Visual and View, "enter" both Open and Confirm, and "c" both
// Copy and ProgressCancel. Resolve reports every such action and leaves the choice between them to
// its caller.
KeyMap DefaultKeyMap() {
  KeyMap k;
  k.Help = B({"f1", "?"}, "F1/?", "help");
  k.Visual = B({"v"}, "v", "visual");
  k.Caret = B({"i"}, "i", "caret");
  k.View = B({"f3", "v"}, "F3/v", "view");
  k.Rename = B({"f2", "r"}, "F2/r", "rename");
  k.Info = B({"f9", "o"}, "F9/o", "info");
  k.Archive = B({"f4", "a"}, "F4/a", "archive");
  k.SelectText = B({"ctrl+t"}, "C-t", "text select");
  k.ToggleHidden = B({"."}, ".", "hidden");
  k.CycleTheme = B({"t"}, "t", "select theme");
  k.CycleSort = B({"g"}, "g", "sort");
  k.SSH = B({"f12", "s"}, "F12/s", "ssh");
  k.Mirror = B({"p"}, "p", "mirror pane");
  k.Up = B({"up", "k"}, "↑/k", "up");
  k.Down = B({"down", "j"}, "↓/j", "down");
  k.SelectUp = B({"shift+up", "K"}, "S-↑/K", "select up");
  k.SelectDown = B({"shift+down", "J"}, "S-↓/J", "select down");
  k.PageUp = B({"pgup"}, "PgUp", "page up");
  // Page down gets the key a terminal actually sends for it; without one the
  // page-down paths would be unreachable.
  k.PageDown = B({"pgdown"}, "PgDn", "page down");
  k.Home = B({"home"}, "Home", "first entry");
  k.End = B({"end"}, "End", "last entry");
  k.Open = B({"enter", "right"}, "Enter", "open");
  k.Back = B({"backspace", "left"}, "←", "parent");
  k.Switch = B({"tab", "h", "l"}, "Tab/h/l", "switch pane");
  k.Filter = B({"/"}, "/", "filter");
  k.Refresh = B({"ctrl+r"}, "C-r", "refresh");
  k.DirSize = B({" "}, "Space", "dir size");
  k.Copy = B({"f5", "c"}, "F5/c", "copy");
  k.Move = B({"f6", "m"}, "F6/m", "move");
  k.Mkdir = B({"f7", "n"}, "F7/n", "mkdir");
  k.Delete = B({"f8", "delete", "x"}, "F8/x", "delete");
  k.Unpack = B({"f11", "e"}, "F11/e", "unpack");
  k.Confirm = B({"enter", "y"}, "Enter/y", "confirm");
  k.Background = B({"b"}, "b", "background");
  k.ProgressCancel = B({"c"}, "c", "cancel transfer");
  k.Cancel = B({"esc"}, "Esc", "cancel");
  k.Quit = B({"f10", "q", "ctrl+c"}, "F10/q", "quit");
  k.HistoryBack = B({"alt+left"}, "A-←", "back");
  k.HistoryForward = B({"alt+right"}, "A-→", "forward");
  k.Redraw = B({"ctrl+l"}, "C-l", "redraw");
  return k;
}

tui::KeyMsg translateKeyMsg(const tui::KeyMsg& key) {
  // Pasted text and keys without text pass through unchanged.
  if (key.text.empty() || key.paste) return key;
  std::string text, name;
  // When nothing in the text maps, the key comes back exactly as it came in.
  if (!translateText(key.text, text)) return key;
  tui::KeyMsg out = key;
  out.text = text;
  // The binding name of a typed character is the character itself, possibly
  // behind modifiers ("alt+й"); translate whatever characters it carries.
  if (translateText(key.name, name)) out.name = name;
  return out;
}

}  // namespace ui
