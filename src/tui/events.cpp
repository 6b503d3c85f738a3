#include "tui/events.h"

#include "core/text.h"

namespace tui {

KeyMsg KeyFromName(std::string_view name) {
  KeyMsg k;
  k.name = std::string(name);
  std::string_view rest = name;
  bool ctrl = false;
  for (;;) {
    if (rest.size() > 5 && rest.starts_with("ctrl+")) {
      ctrl = true;
      rest.remove_prefix(5);
    } else if (rest.size() > 4 && rest.starts_with("alt+")) {
      k.alt = true;
      rest.remove_prefix(4);
    } else if (rest.size() > 6 && rest.starts_with("shift+")) {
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

}  // namespace tui
