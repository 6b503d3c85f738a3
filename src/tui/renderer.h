#pragma once
// Turns frames (Buffers) into terminal bytes: only what changed since the last
// frame, with few cursor moves and SGR changes, inside synchronized-output
// brackets so the terminal never shows half a frame.
#include <cstdint>
#include <string>

#include "tui/color.h"

namespace tui {

class Buffer;
struct Style;

// NoColor: no colour escapes at all (the user set NO_COLOR); bold, faint,
// italic, underline and reverse still go out.
enum class ColorProfile { TrueColor, Ansi256, Ansi16, NoColor };

// From COLORTERM, TERM and NO_COLOR (a non-empty NO_COLOR gives NoColor,
// unknown terminals get 16).
ColorProfile DetectColorProfile();
ColorProfile DetectColorProfile(const char* colorterm, const char* term, const char* noColor);

// Nearest palette entries (xterm's default 256-colour palette).
int NearestAnsi256(uint8_t r, uint8_t g, uint8_t b);
int NearestAnsi16(uint8_t r, uint8_t g, uint8_t b);

// The colour the terminal shows for `c` at that depth: the RGB of the palette
// entry the renderer picks; the default colour stays default, and NoColor
// makes every colour the default.
Color MapColor(Color c, ColorProfile p);

class Renderer {
 public:
  explicit Renderer(ColorProfile p = ColorProfile::TrueColor);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The bytes that turn the last frame into `frame` (empty when nothing
  // changed). The first frame, and the first after Invalidate or a size
  // change, clears the screen and draws everything.
  std::string Render(const Buffer& frame);
  // The screen no longer shows the last frame (resize, resume, outside output).
  void Invalidate();
  ColorProfile Profile() const { return profile_; }

 private:
  struct Impl;
  ColorProfile profile_;
  Impl* impl_;
};

}  // namespace tui
