#pragma once
// The palette as drawing uses it: every role resolved to a terminal colour
// once per theme change, so frames never parse colour text.
#include <string>

#include "theme/theme.h"
#include "tui/cell.h"
#include "tui/color.h"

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

Colors ResolveColors(const theme::Palette& p);

struct Styles {
  std::string name;  // the theme's
  Colors c;
};

Styles ResolveStyles(const theme::Palette& p);

tui::Style sty(const tui::Color& fg, const tui::Color& bg, bool bold = false);

}  // namespace ui
