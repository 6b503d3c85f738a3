#pragma once
// Named key bindings and the keyboard-layout translation applied to them.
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

struct KeyMap {
  Binding Help, Visual, Caret, View, Rename, Info, Archive, SelectText, ToggleHidden, CycleTheme,
      CycleSort, SSH, Mirror, Up, Down, SelectUp, SelectDown, PageUp, PageDown, Home, End, Open, Back, Switch,
      Filter, Refresh, DirSize, Copy, Move, Mkdir, Delete, Unpack, Confirm, Background,
      ProgressCancel, Cancel, Quit, HistoryBack, HistoryForward, Redraw;
};

KeyMap DefaultKeyMap();

// Maps letters of the Russian layout to the Latin letters on the same keys so
// bindings keep working there. Only for matching bindings: text typed into an
// input must keep the characters the user typed.
tui::KeyMsg translateKeyMsg(const tui::KeyMsg& key);

}  // namespace ui
