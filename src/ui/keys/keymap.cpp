#include "ui/keys/keymap.h"

#include <unordered_map>

#include "core/text.h"

namespace ui {

namespace {

Binding B(std::vector<std::string> keys, std::string label, std::string text) {
  return Binding{std::move(keys), std::move(label), std::move(text)};
}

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
    size_t n = core::DecodeRune(in, &cp);
    auto it = table.find(cp);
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

}  // namespace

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
  if (key.text.empty() || key.paste) return key;
  std::string text, name;
  if (!translateText(key.text, text)) return key;
  tui::KeyMsg out = key;
  out.text = text;
  // The binding name of a typed character is the character itself, possibly
  // behind modifiers ("alt+й"); translate whatever characters it carries.
  if (translateText(key.name, name)) out.name = name;
  return out;
}

}  // namespace ui
