#pragma once
// The palette as drawing uses it: every role resolved to the colour the
// terminal will show at its colour depth, once per theme change, so frames
// never parse colour text. Where two roles that must look different end up
// the same colour (few colours, or none), the styles fall back to reverse
// video, bold or underline.
#include <string>

#include "theme/theme.h"
#include "tui/cell.h"
#include "tui/color.h"
#include "tui/renderer.h"

namespace ui {

#define DUET_PALETTE_ROLES(X)                                                                               \
  X(Background) X(Panel) X(PanelInactive) X(PanelElevated) X(StatusBar) X(Footer) X(Border) X(BorderActive) \
  X(Text) X(Muted) X(Accent) X(Info) X(Success) X(Selection) X(Hover) X(Marked) X(Warning) X(Danger)        \
  X(ActivePath) X(ConfirmButton) X(CancelButton) X(ProgressFill) X(ProgressEmpty) X(HelpNav) X(HelpPanels) \
  X(HelpDialogs) X(HelpMouse) X(Folder) X(TextFile) X(ConfigFile) X(ExecFile) X(ImageFile) X(BinaryFile)   \
  X(FooterKey)

// One colour per palette role, under the role's name.
struct Colors {
#define DUET_ROLE_FIELD(role) tui::Color role;
  DUET_PALETTE_ROLES(DUET_ROLE_FIELD)
#undef DUET_ROLE_FIELD
};

// The palette's colours as the terminal shows them at that depth. console:
// the Linux console, which shows bright backgrounds dim (at 16 colours).
Colors ResolveColors(const theme::Palette& p, tui::ColorProfile profile = tui::ColorProfile::TrueColor,
                     bool console = false);
// Whether TERM names the Linux console.
bool IsLinuxConsole(const char* term);

struct Styles {
  std::string name;  // the theme's
  tui::ColorProfile profile = tui::ColorProfile::TrueColor;
  bool console = false;  // the Linux console's eight backgrounds
  Colors c;
  // Fallbacks where colours alone do not tell things apart.
  bool cursorReverse = false;     // the cursor row's background is the pane's
  bool markedReverse = false;     // marked rows: reverse video (no colours at all)
  bool markedUnderline = false;   // marked rows: underlined, in the Marked colour on the pane
  bool activeBorderBold = false;  // active and passive borders share a colour
  bool headersBold = false;       // every path line bold (no colours at all)

  // A row of a pane: category colour fg on the pane background, with the
  // cursor, mark and hover states laid over it.
  tui::Style Row(const tui::Color& fg, bool cursor, bool marked, bool hovered, const tui::Color& paneBg) const;
};

Styles ResolveStyles(const theme::Palette& p, tui::ColorProfile profile = tui::ColorProfile::TrueColor,
                     bool console = false);

// fg on bg; text whose colour equals its background would vanish, so it
// takes black or white instead.
tui::Style sty(const tui::Color& fg, const tui::Color& bg, bool bold = false);
// The foreground that shows on bg: fg, or black or white when fg is bg.
tui::Color Visible(const tui::Color& fg, const tui::Color& bg);

}  // namespace ui
