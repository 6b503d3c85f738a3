#pragma once
// The built-in colour palettes.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace theme {

// A name and one colour per role, each "#RRGGBB".
struct Palette {
  std::string Name;
  std::string Background;
  std::string Panel;
  std::string PanelInactive;
  std::string PanelElevated;
  std::string StatusBar;
  std::string Footer;
  std::string Border;
  std::string BorderActive;
  std::string Text;
  std::string Muted;
  std::string Accent;
  std::string Info;
  std::string Success;
  std::string Selection;
  std::string Hover;
  std::string Marked;
  std::string Warning;
  std::string Danger;
  std::string ActivePath;
  std::string ConfirmButton;
  std::string CancelButton;
  std::string ProgressFill;
  std::string ProgressEmpty;
  std::string HelpNav;
  std::string HelpPanels;
  std::string HelpDialogs;
  std::string HelpMouse;
  std::string Folder;
  std::string TextFile;
  std::string ConfigFile;
  std::string ExecFile;
  std::string ImageFile;
  std::string BinaryFile;
  std::string FooterKey;
};

// The theme names in selector order.
const std::vector<std::string>& Names();

inline constexpr std::string_view DefaultName = "catppuccin-mocha";

// The palette of a name, compared without regard to case. Fails with
// "unknown theme %q" (the name as given) and an empty palette.
core::Result<Palette> Resolve(std::string_view name);

}  // namespace theme
