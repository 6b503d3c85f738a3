/*
 * Turns a binding name into the KeyMsg a terminal would deliver, and turns the exception being
 * handled into a core::Error that names a failed background task.
 */
#include "tui/events.h"

#include <exception>

#include "core/text.h"
#include "tui/task.h"

namespace tui {

KeyMsg KeyFromName(std::string_view name) {
  KeyMsg k;
  k.name = std::string(name);
  std::string_view rest = name;
  bool ctrl = false;
  for (;;) {
    // A prefix is stripped only when something follows it, so "alt+" on its own stays a name
    // without text.
    if (rest.size() > 5 && rest.starts_with("ctrl+")) {
      ctrl = true;
      rest.remove_prefix(5);
    } else if (rest.size() > 4 && rest.starts_with("alt+")) {
      k.alt = true;
      rest.remove_prefix(4);
    } else if (rest.size() > 6 && rest.starts_with("shift+")) {
      // Shift sets no flag, and only the name keeps it.
      rest.remove_prefix(6);
    } else {
      break;
    }
  }
  // Only a character typed alone or with alt is text; ctrl combinations and
  // named keys ("enter", "f5") carry none.
  if (!ctrl && !rest.empty() && core::Utf8Length(rest) == 1 && core::ValidUtf8(rest)) {
    k.text = std::string(rest);
  }
  return k;
}

core::Error CurrentTaskError() {
  try {
    // Rethrows the exception in flight, so this works only inside a catch handler.
    throw;
  } catch (const std::exception& e) {
    return core::Error(std::string("background task failed: ") + e.what());
  } catch (const core::Error& e) {
    // Keeps the kind and errno of a core::Error.
    return core::Error("background task failed: " + e.Message(), e.Kind(), e.Errno());
  } catch (...) {
    return core::Error("background task failed: unknown exception");
  }
}

}  // namespace tui
