/*
 * Builds Color values from "#rrggbb" text or an xterm palette index (basic table, 6×6×6 cube, grey
 * ramp); malformed text or an index outside 0..255 gives the default colour.
 */
#include "tui/color.h"


namespace tui {
namespace {

// Returns 0..15 for a hex digit of either case and -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// xterm's defaults for the sixteen basic colours.
constexpr uint8_t kBasic[16][3] = {
    {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
    {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
    {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

}  // namespace

Color Color::Hex(std::string_view s) {
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  // Exactly six digits must follow the optional hash, so "#fff" gives the default colour.
  if (s.size() != 6) return Color{};
  uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return Color{};
    // "1f" gives 1*16+15 = 31.
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgb(v[0], v[1], v[2]);
}

Color Color::Indexed(int i) {
  if (i < 0 || i > 255) return Color{};
  if (i < 16) return Rgb(kBasic[i][0], kBasic[i][1], kBasic[i][2]);
  if (i < 232) {
    i -= 16;
    // Cube steps 0..5 give 0, 95, 135, 175, 215 and 255.
    auto level = [](int c) { return static_cast<uint8_t>(c == 0 ? 0 : 55 + 40 * c); };
    // Index 196 leaves 180, which splits into 5, 0, 0 and gives 255, 0, 0.
    return Rgb(level(i / 36), level((i / 6) % 6), level(i % 6));
  }
  // Indices 232..255 give greys from 8 to 238 in steps of 10.
  auto g = static_cast<uint8_t>(8 + 10 * (i - 232));
  return Rgb(g, g, g);
}

}  // namespace tui
