#pragma once
// Named key bindings, the actions a key resolves to, and the keyboard-layout
// translation applied to them.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/events.h"

namespace ui {

struct Binding {
  std::vector<std::string> keys;  // key names; a binding with none never matches
  std::string helpKey;            // label shown in hints
  std::string helpText;

  bool Matches(std::string_view name) const {
    for (const auto& k : keys)
      if (k == name) return true;
    return false;
  }
  bool HasHelp() const { return !helpKey.empty() && !helpText.empty(); }
};

// What a key does. The first group are the key map's bindings, in its order;
// the rest are keys fixed to the screens that use them, which rebinding the
// key map leaves alone.
enum class Action : uint8_t {
  Help, Visual, Caret, View, Rename, Info, Archive, SelectText, ToggleHidden, CycleTheme, CycleSort, SSH, Mirror,
  Up, Down, SelectUp, SelectDown, PageUp, PageDown, Home, End, Open, Back, Switch, Filter, Refresh, DirSize,
  Copy, Move, Mkdir, Delete, Unpack, Confirm, Background, ProgressCancel, Cancel, Quit, HistoryBack,
  HistoryForward, Redraw,
  // Fixed keys. The letters among them count only where no text is typed.
  Close,                          // q
  Yes, No,                        // y, n
  Accept, Dismiss,                // enter, esc: end a text field
  Yank,                           // y: copy in caret and view mode
  CopyPath,                       // y, Y, ctrl+c: the info pane's path
  CaretLeft, CaretRight,          // left/h, right/l
  WordForward, WordBackward,      // w, b
  ListUp, ListDown,               // up/k, down/j
  NextField, PrevField,           // tab, shift+tab
  FieldHelp, FieldHelpLetter,     // f1, ?
  DeleteMode,                     // d, D: trash or delete for good
  ArchiveFormat,                  // f, F
};
constexpr size_t kBindableActions = static_cast<size_t>(Action::Redraw) + 1;
constexpr size_t kActionCount = static_cast<size_t>(Action::ArchiveFormat) + 1;

// The action's name: for a binding, the name the configuration and the
// manual page give it ("Help", "PageDown").
std::string_view actionName(Action a);

// The actions one key fires; the screen at hand picks among them.
class Actions {
 public:
  bool has(Action a) const { return bits_.test(static_cast<size_t>(a)); }
  void add(Action a) { bits_.set(static_cast<size_t>(a)); }

 private:
  std::bitset<kActionCount> bits_;
};

struct KeyMap {
  Binding Help, Visual, Caret, View, Rename, Info, Archive, SelectText, ToggleHidden, CycleTheme,
      CycleSort, SSH, Mirror, Up, Down, SelectUp, SelectDown, PageUp, PageDown, Home, End, Open, Back, Switch,
      Filter, Refresh, DirSize, Copy, Move, Mkdir, Delete, Unpack, Confirm, Background,
      ProgressCancel, Cancel, Quit, HistoryBack, HistoryForward, Redraw;

  // The binding of one of the first kBindableActions actions.
  const Binding& of(Action a) const;
  // Every action a key name fires: the bindings that hold it and the fixed
  // keys that are it. Resolved once per key, before any handler looks.
  Actions Resolve(std::string_view name) const;
};

KeyMap DefaultKeyMap();

// Maps letters of the Russian layout to the Latin letters on the same keys so
// bindings keep working there. Only for matching bindings: text typed into an
// input must keep the characters the user typed.
tui::KeyMsg translateKeyMsg(const tui::KeyMsg& key);

}  // namespace ui
