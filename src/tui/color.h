#pragma once
// Colours as the cell layer stores them: 24-bit RGB or the terminal's default.
#include <cstdint>
#include <string>
#include <string_view>

namespace tui {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool isDefault = true;

  // "#rrggbb" (the hash is optional); anything else gives the default colour.
  static Color Hex(std::string_view hash6);
  static Color Rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{r, g, b, false}; }
  // One of the 256 indexed terminal colours, expressed as RGB (xterm's values).
  static Color Indexed(int index);
  static Color Default() { return Color{}; }

  bool operator==(const Color&) const = default;
};

}  // namespace tui
