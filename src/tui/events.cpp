#include "tui/events.h"

#include "core/text.h"

namespace tui {

KeyMsg KeyFromName(std::string_view name) {
  KeyMsg k;
  k.name = std::string(name);
  std::string_view rest = name;
  bool alt = false;
  // Only the alt prefix keeps the character as typed text; ctrl and shift
  // combinations are named keys without text.
  if (rest.size() > 4 && rest.starts_with("alt+")) {
    alt = true;
    rest.remove_prefix(4);
  }
  k.alt = alt;
  if (!rest.empty() && core::Utf8Length(rest) == 1 && core::ValidUtf8(rest)) {
    k.text = std::string(rest);
  }
  return k;
}

}  // namespace tui
