// The display toggles: hidden files and the sort order.
#include "core/log.h"
#include "core/text.h"
#include "ui/model.h"

namespace ui {

Cmd Model::toggleHidden() {
  cfg.Browser.ShowHidden = !cfg.Browser.ShowHidden;
  core::Log("[TOGGLE] ShowHidden: %v", cfg.Browser.ShowHidden);
  return refreshAllPanes(core::Format("Show hidden: %t", cfg.Browser.ShowHidden));
}

Cmd Model::cycleSort() {
  // The order sort modes cycle through; the last wraps back to the first.
  static const char* const cycle[] = {"name", "modified", "size", "created", "extension"};
  // Case and surrounding spaces are ignored; an unknown or empty value moves to "name", and "size"
  // moves to "created".
  std::string cur = core::ToLower(core::TrimSpace(cfg.Browser.Sort.By));
  std::string next = "name";
  for (size_t i = 0; i < std::size(cycle); ++i)
    if (cur == cycle[i]) next = cycle[(i + 1) % std::size(cycle)];
  core::Log("[TOGGLE] CycleSort: %s -> %s", cur, next);
  cfg.Browser.Sort.By = next;
  return refreshAllPanes("Sort: " + next);
}

}  // namespace ui
