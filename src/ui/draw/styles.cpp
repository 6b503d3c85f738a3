#include "ui/draw/styles.h"

namespace ui {

Colors ResolveColors(const theme::Palette& p, tui::ColorProfile profile) {
  Colors c;
#define DUET_ROLE_RESOLVE(role) c.role = tui::MapColor(tui::Color::Hex(p.role), profile);
  DUET_PALETTE_ROLES(DUET_ROLE_RESOLVE)
#undef DUET_ROLE_RESOLVE
  return c;
}

Styles ResolveStyles(const theme::Palette& p, tui::ColorProfile profile) {
  Styles s;
  s.name = p.Name;
  s.profile = profile;
  s.c = ResolveColors(p, profile);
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
