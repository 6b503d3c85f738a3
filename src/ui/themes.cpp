// Help, the theme selector and the two display toggles.
#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "ui/model.h"
#include "ui/render.h"

namespace ui {

void Model::openHelpModal() {
  // Reset first so nothing from an earlier modal carries over.
  modal = modalState{};
  modal.kind = ModalKind::Help;
  modal.title = "Keyboard Help";
  modal.body = kHelpBody;
  modal.note = "v0.2.5  —  F1/? or Esc to close";
  status = "Help opened";
}

void Model::openThemeSelector() {
  themeSelectorState ts;
  ts.names = theme::Names();
  ts.original = cfg.UI.Theme;
  auto it = std::find(ts.names.begin(), ts.names.end(), cfg.UI.Theme);
  // When the configured theme is not in the list, the cursor starts at 0.
  ts.cursor = it == ts.names.end() ? 0 : static_cast<int>(it - ts.names.begin());
  themeSelector = ts;
  modal = modalState{};
  modal.kind = ModalKind::ThemeSelect;
  core::Log("[THEME] Theme selector opened — current=%s cursor=%d", cfg.UI.Theme, ts.cursor);
}

Cmd Model::handleThemeSelectorKey(const tui::KeyMsg& key) {
  const std::string& k = key.name;
  if (!themeSelector) {
    closeModal();
    return Cmd();
  }
  themeSelectorState& ts = *themeSelector;
  // With no names, last is -1: the cursor clamps to 0, and the bounds check below skips the
  // preview.
  int last = static_cast<int>(ts.names.size()) - 1;
  if (k == "up" || k == "k" || k == "down" || k == "j") {
    if (k == "up" || k == "k")
      ts.cursor = std::max(ts.cursor - 1, 0);
    else
      ts.cursor = std::min(ts.cursor + 1, std::max(last, 0));
    if (ts.cursor >= 0 && ts.cursor <= last) {
      const std::string& name = ts.names[static_cast<size_t>(ts.cursor)];
      // A preview only swaps the palette and leaves cfg untouched; a name that does not resolve
      // keeps the current palette.
      if (auto pal = theme::Resolve(name)) palette = *pal;
      core::Log("[THEME] Preview: %s", name);
    }
    return Cmd();
  }
  if (keys.Confirm.Matches(k)) {
    // With an empty list, Confirm reapplies the configured theme.
    std::string name = (ts.cursor >= 0 && ts.cursor <= last) ? ts.names[static_cast<size_t>(ts.cursor)] : cfg.UI.Theme;
    finalizeTheme(name);
    themeSelector.reset();
    closeModal();
    core::Log("[THEME] Applied: %s", name);
    return Cmd();
  }
  if (keys.Cancel.Matches(k) || k == "q") {
    // Previews never wrote cfg, so resolving cfg.UI.Theme restores the palette in force before the
    // selector opened. Other keys fall through and are ignored.
    if (auto pal = theme::Resolve(cfg.UI.Theme)) palette = *pal;
    themeSelector.reset();
    closeModal();
    status = "Theme unchanged";
    core::Log("[THEME] Reverted to: %s", cfg.UI.Theme);
  }
  return Cmd();
}

void Model::finalizeTheme(const std::string& name) {
  // The name is resolved before cfg changes, so an unknown theme leaves both the config and the
  // palette as they were.
  auto pal = theme::Resolve(name);
  if (!pal) {
    status = pal.error().Message();
    return;
  }
  cfg.UI.Theme = name;
  palette = *pal;
  // Save returns the path it wrote, which is kept for later saves. When the save fails, the theme
  // is still applied for this session.
  auto saved = config::Save(configPath, cfg);
  if (!saved) {
    status = core::Format("Theme: %s (save failed: %v)", name, saved.error());
    return;
  }
  configPath = *saved;
  status = "Theme: " + name;
}

Cmd Model::toggleHidden() {
  cfg.Browser.ShowHidden = !cfg.Browser.ShowHidden;
  core::Log("[TOGGLE] ShowHidden: %v", cfg.Browser.ShowHidden);
  return refreshAllPanes(core::Format("Show hidden: %t", cfg.Browser.ShowHidden));
}

Cmd Model::cycleSort() {
  static const char* const cycle[] = {"name", "modified", "size", "created", "extension"};
  // The current value is trimmed and lower-cased before matching; an unknown or empty value moves
  // to "name". For example, "Size " becomes "created", and "extension" wraps to "name".
  std::string cur = core::ToLower(core::TrimSpace(cfg.Browser.Sort.By));
  std::string next = "name";
  for (size_t i = 0; i < std::size(cycle); ++i)
    if (cur == cycle[i]) next = cycle[(i + 1) % std::size(cycle)];
  core::Log("[TOGGLE] CycleSort: %s -> %s", cur, next);
  cfg.Browser.Sort.By = next;
  return refreshAllPanes("Sort: " + next);
}

}  // namespace ui
