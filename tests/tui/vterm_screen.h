/*
 * Wraps a libvterm instance as a virtual terminal screen. Feed passes raw bytes to the parser and
 * records them; Text, Row, Screen and Diff read the resulting cells back. Diff walks the screen
 * row by row against a Buffer and reports the first mismatch in text, width, attributes or,
 * optionally, colour. A mutex serialises the calls that touch libvterm or the recorded bytes.
 */
#pragma once
// A terminal emulator in the test (libvterm): bytes in, a screen of cells out,
// compared with the Buffer the bytes were meant to show.
#include <vterm.h>

#include <mutex>
#include <string>
#include <string_view>

#include "core/text.h"
#include "tui/cell.h"

namespace tui::testing {

class VScreen {
 public:
  VScreen(int w, int h) : w_(w), h_(h) {
    // libvterm takes rows before columns, so h comes first here and in vterm_set_size.
    vt_ = vterm_new(h, w);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Enabled so that a switch to the alternate screen in the fed bytes takes effect.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~VScreen() { vterm_free(vt_); }
  VScreen(const VScreen&) = delete;
  VScreen& operator=(const VScreen&) = delete;

  void Feed(std::string_view bytes) {
    std::lock_guard lk(mu_);
    all_.append(bytes);
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  void Resize(int w, int h) {
    std::lock_guard lk(mu_);
    w_ = w;
    h_ = h;
    vterm_set_size(vt_, h, w);
  }
  // Everything fed so far.
  std::string All() {
    std::lock_guard lk(mu_);
    return all_;
  }

  // The cell's text ("" for the right half of a wide character).
  std::string Text(int x, int y) {
    std::lock_guard lk(mu_);
    VTermScreenCell c = cell(x, y);
    std::string s;
    // A cell right of a two-column cell is that character's second half, so it has no text of its
    // own.
    if (x > 0 && cell(x - 1, y).width == 2) return "";
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) core::AppendRune(s, c.chars[i]);
    if (s.empty()) s = " ";
    return s;
  }
  // Row and Screen take no lock themselves; each Text call locks on its own.
  std::string Row(int y) {
    std::string s;
    for (int x = 0; x < w_; ++x) s += Text(x, y);
    return s;
  }
  std::string Screen() {
    std::string s;
    for (int y = 0; y < h_; ++y) {
      if (y) s += '\n';
      s += Row(y);
    }
    return s;
  }

  // "" when the screen shows exactly `b` (text, wide characters, colours,
  // bold, italic, underline, reverse); else where it first differs.
  std::string Diff(const Buffer& b, bool colors = true) {
    std::lock_guard lk(mu_);
    if (b.Width() != w_ || b.Height() != h_) return "size differs";
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const Cell& want = b.At(x, y);
        VTermScreenCell got = cell(x, y);
        std::string where = "at (" + std::to_string(x) + "," + std::to_string(y) + "): ";
        if (want.width == 0) {
          // A width-0 cell in the buffer must sit right of a cell the emulator shows as two
          // columns wide.
          if (x == 0 || cell(x - 1, y).width != 2) return where + "expected the right half of a wide character";
          continue;
        }
        std::string text;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && got.chars[i]; ++i) core::AppendRune(text, got.chars[i]);
        if (text.empty()) text = " ";
        std::string wantText(std::string_view(want.text));
        // Blank cells become one space on both sides, since an empty cell and a written space look
        // alike.
        if (wantText.empty()) wantText = " ";
        if (text != wantText) return where + "text '" + text + "' != '" + wantText + "'";
        if (got.width != want.width) return where + "width";
        if (bool(got.attrs.bold) != want.style.bold) return where + "bold";
        if (bool(got.attrs.italic) != want.style.italic) return where + "italic";
        if ((got.attrs.underline != 0) != want.style.underline) return where + "underline";
        if (bool(got.attrs.reverse) != want.style.reverse) return where + "reverse";
        if (!colors) continue;
        if (auto d = colorDiff(got.fg, want.style.fg, true); !d.empty()) return where + "fg " + d;
        if (auto d = colorDiff(got.bg, want.style.bg, false); !d.empty()) return where + "bg " + d;
      }
    }
    return "";
  }

 private:
  VTermScreenCell cell(int x, int y) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
    return c;
  }
  std::string colorDiff(VTermColor c, const Color& want, bool fg) {
    bool isDefault = fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
    // Default and explicit colours must agree exactly; only two explicit colours are compared by
    // value.
    if (want.isDefault) return isDefault ? "" : "expected default";
    if (isDefault) return "got default";
    // Indexed colours are turned into RGB through libvterm's palette before the comparison with
    // want's r, g and b.
    vterm_screen_convert_color_to_rgb(screen_, &c);
    if (c.rgb.red != want.r || c.rgb.green != want.g || c.rgb.blue != want.b)
      return std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," + std::to_string(c.rgb.blue);
    return "";
  }

  std::mutex mu_;
  VTerm* vt_;
  VTermScreen* screen_;
  int w_, h_;
  std::string all_;
};

}  // namespace tui::testing
