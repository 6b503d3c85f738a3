#pragma once
// Entry icons and colours, and the choice between Nerd Font and ASCII icons.
#include <future>
#include <string>
#include <string_view>

#include "fs/entry.h"
#include "ui/draw/styles.h"
#include "tui/color.h"

namespace ui {

std::string_view entryIcon(bool nerd, const vfs::Entry& e);
tui::Color entryColor(const vfs::Entry& e, const Colors& p);

struct IconMode {
  bool nerd = true;
  std::string notice;  // first status text when not empty
};
// "auto" asks fc-list (found on PATH, run directly, no shell) for the installed families.
IconMode resolveIconMode(std::string_view setting);

// resolveIconMode on a thread of its own, so asking fc-list overlaps the
// start-up's other work. Its "auto" answer is kept in the user's cache
// directory and asked again only when the fonts or fontconfig's
// configuration and caches have changed since.
std::future<IconMode> StartIconMode(std::string setting);

}  // namespace ui
