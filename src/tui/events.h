#pragma once
// The terminal's messages: keys, mouse and window size; and the runtime's
// own report of a background task that failed.
#include <string>
#include <string_view>

#include "core/error.h"

namespace tui {

// A key press or a paste. `name` is what bindings match: a typed character is
// itself ("a", "K", "й", " "), other keys have names ("enter", "f5", "pgup"),
// modifiers come first in the order ctrl, alt, shift ("ctrl+alt+left").
struct KeyMsg {
  std::string name;
  std::string text;  // the typed characters; the whole pasted text for a paste
  bool alt = false;
  bool paste = false;

  bool operator==(const KeyMsg&) const = default;
};

enum class MouseAction { Press, Release, Motion };
enum class MouseButton { None, Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight };

// Cell column and row, 0-based from the top-left corner.
struct MouseMsg {
  int x = 0, y = 0;
  MouseAction action = MouseAction::Press;
  MouseButton button = MouseButton::None;
  bool shift = false, alt = false, ctrl = false;

  bool operator==(const MouseMsg&) const = default;
};

struct WindowSizeMsg {
  int width = 0, height = 0;

  bool operator==(const WindowSizeMsg&) const = default;
};

// A background function (Func, Spawn, Tick) threw: what it said. Delivered to
// models whose message type can hold it; otherwise the runtime logs it.
struct TaskErrorMsg {
  core::Error err;
};

// The KeyMsg a real terminal would deliver for a binding name: "j" -> text
// "j"; "alt+x" -> alt, text "x"; "enter", "ctrl+c" -> no text. Used by tests
// and by anything that synthesises keys.
KeyMsg KeyFromName(std::string_view name);

}  // namespace tui
