#include "ui/draw/styles.h"

namespace ui {

Colors ResolveColors(const theme::Palette& p) {
  Colors c;
#define DUET_ROLE_RESOLVE(role) c.role = tui::Color::Hex(p.role);
  DUET_PALETTE_ROLES(DUET_ROLE_RESOLVE)
#undef DUET_ROLE_RESOLVE
  return c;
}

Styles ResolveStyles(const theme::Palette& p) {
  Styles s;
  s.name = p.Name;
  s.c = ResolveColors(p);
  return s;
}

tui::Style sty(const tui::Color& fg, const tui::Color& bg, bool bold) {
  tui::Style s;
  s.fg = fg;
  s.bg = bg;
  s.bold = bold;
  return s;
}

}  // namespace ui
