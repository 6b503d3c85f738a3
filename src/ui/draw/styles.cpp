#include "ui/draw/styles.h"

#include <string_view>

namespace ui {

namespace {

// The Linux console has eight background colours: a bright one shows as its
// dim twin. Every role takes the colour it will show, so the checks below
// see what the user sees.
tui::Color consoleShown(const tui::Color& c) {
  for (int i = 8; i < 16; ++i)
    if (c == tui::Color::Indexed(i)) return tui::Color::Indexed(i - 8);
  return c;
}

}  // namespace

Colors ResolveColors(const theme::Palette& p, tui::ColorProfile profile, bool console) {
  Colors c;
#define DUET_ROLE_RESOLVE(role)                                 \
  c.role = tui::MapColor(tui::Color::Hex(p.role), profile);     \
  if (console && profile == tui::ColorProfile::Ansi16) c.role = consoleShown(c.role);
  DUET_PALETTE_ROLES(DUET_ROLE_RESOLVE)
#undef DUET_ROLE_RESOLVE
  return c;
}

bool IsLinuxConsole(const char* term) { return term && std::string_view(term) == "linux"; }

Styles ResolveStyles(const theme::Palette& p, tui::ColorProfile profile, bool console) {
  Styles s;
  s.name = p.Name;
  s.profile = profile;
  s.console = console;
  s.c = ResolveColors(p, profile, console);
  const Colors& c = s.c;
  const bool noColor = profile == tui::ColorProfile::NoColor;
  s.cursorReverse = c.Selection == c.Panel;
  s.markedReverse = noColor;
  s.markedUnderline = !noColor && (c.Marked == c.Panel || c.Marked == c.Selection);
  s.activeBorderBold = c.BorderActive == c.Border;
  s.headersBold = noColor;
  return s;
}

tui::Color Visible(const tui::Color& fg, const tui::Color& bg) {
  if (fg.isDefault || fg != bg) return fg;
  // Rec. 601 luma: dark backgrounds get white, light ones black.
  const int luma = 299 * bg.r + 587 * bg.g + 114 * bg.b;
  return luma < 128000 ? tui::Color::Rgb(255, 255, 255) : tui::Color::Rgb(0, 0, 0);
}

tui::Style sty(const tui::Color& fg, const tui::Color& bg, bool bold) {
  tui::Style s;
  s.fg = Visible(fg, bg);
  s.bg = bg;
  s.bold = bold;
  return s;
}

tui::Style Styles::Row(const tui::Color& fg, bool cursor, bool marked, bool hovered, const tui::Color& paneBg) const {
  tui::Style st;
  st.bold = cursor;
  if (marked && !markedReverse && !markedUnderline) {
    // A marked row keeps its colour under the cursor; bold tells the cursor.
    st.bg = c.Marked;
    st.fg = Visible(c.Background, st.bg);
    return st;
  }
  st.bg = cursor && !cursorReverse ? c.Selection : hovered ? c.Hover : paneBg;
  st.fg = Visible(marked && markedUnderline ? c.Marked : fg, st.bg);
  if (marked) {
    st.reverse = markedReverse;
    st.underline = markedUnderline;
  }
  // Reverse twice would look like no cursor at all: a marked cursor row in
  // reverse video is told apart by bold and underline.
  if (cursor && cursorReverse) {
    if (st.reverse) st.underline = true;
    else st.reverse = true;
  }
  return st;
}

}  // namespace ui
