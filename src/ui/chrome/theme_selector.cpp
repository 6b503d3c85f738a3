/*
 * Lets the user pick a theme with a live preview. Opening records every theme name and puts the
 * cursor on the configured theme; each list move resolves the name under the cursor and applies
 * its palette without touching the config, Enter hands the name to finalizeTheme, which stores it
 * in the config and saves, and Esc re-applies the configured theme, which previewing never
 * changed. The renderer draws a window of rows around the cursor, each name padded to the longest
 * and followed by swatches of that theme's own colors.
 */
#include "ui/chrome/theme_selector.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "ui/draw/modal.h"
#include "ui/draw/textcut.h"
#include "ui/layout.h"
#include "ui/model.h"

namespace ui {

void Model::openThemeSelector() {
  ThemeSelectDialog ts;
  ts.names = theme::Names();
  ts.original = cfg.UI.Theme;
  auto it = std::find(ts.names.begin(), ts.names.end(), cfg.UI.Theme);
  // A configured theme missing from the list starts the cursor at the first name.
  ts.cursor = it == ts.names.end() ? 0 : static_cast<int>(it - ts.names.begin());
  ts.offset = clampOffset(ts.cursor, 0, themeSelectRows(height));
  core::Log("[THEME] Theme selector opened — current=%s cursor=%d", cfg.UI.Theme, ts.cursor);
  dialog = std::move(ts);
}

Cmd Model::handleThemeSelectorKey(ThemeSelectDialog& ts, Actions act) {
  // -1 for an empty list; the bounds checks below then skip the preview and make Enter fall back
  // to the configured theme.
  int last = static_cast<int>(ts.names.size()) - 1;
  if (act.has(Action::ListUp) || act.has(Action::ListDown)) {
    if (act.has(Action::ListUp))
      ts.cursor = std::max(ts.cursor - 1, 0);
    else
      ts.cursor = std::min(ts.cursor + 1, std::max(last, 0));
    ts.offset = clampOffset(ts.cursor, ts.offset, themeSelectRows(height));
    if (ts.cursor >= 0 && ts.cursor <= last) {
      const std::string& name = ts.names[static_cast<size_t>(ts.cursor)];
      // A name that fails to resolve keeps the palette shown before.
      if (auto pal = theme::Resolve(name)) setPalette(*pal);
      core::Log("[THEME] Preview: %s", name);
    }
    return Cmd();
  }
  if (act.has(Action::Confirm)) {
    std::string name = (ts.cursor >= 0 && ts.cursor <= last) ? ts.names[static_cast<size_t>(ts.cursor)] : cfg.UI.Theme;
    finalizeTheme(name);
    closeModal();
    core::Log("[THEME] Applied: %s", name);
    return Cmd();
  }
  if (act.has(Action::Cancel) || act.has(Action::Close)) {
    if (auto pal = theme::Resolve(cfg.UI.Theme)) setPalette(*pal);
    closeModal();
    status = "Theme unchanged";
    core::Log("[THEME] Reverted to: %s", cfg.UI.Theme);
  }
  return Cmd();
}

void Model::finalizeTheme(const std::string& name) {
  auto pal = theme::Resolve(name);
  if (!pal) {
    status = pal.error().Message();
    return;
  }
  // Config and palette change before saving, so a failed save still leaves the theme applied, with
  // the error in the status.
  cfg.UI.Theme = name;
  setPalette(*pal);
  auto saved = config::Save(configPath, cfg);
  if (!saved) {
    status = core::Format("Theme: %s (save failed: %v)", name, saved.error());
    return;
  }
  // Later saves go to the path Save reported.
  configPath = *saved;
  status = "Theme: " + name;
}

int themeSelectRows(int screenHeight) { return dialogRows(screenHeight, 4); }

tui::Block renderThemeSelectModal(int W, int screenHeight, const ThemeSelectDialog& ts, const Styles& s) {
  const Colors& p = s.c;
  int C = std::max(W, 8) - 6;
  std::vector<tui::Block> lines;
  lines.push_back(textLine("Select Theme", C, sty(p.Accent, p.Panel, true), p));
  lines.push_back(blankLine(C, p));
  size_t longest = 0;
  for (const auto& n : ts.names) longest = std::max<size_t>(longest, static_cast<size_t>(cellWidth(n)));
  // A list taller than the screen shows a window that holds the highlighted name.
  const int total = static_cast<int>(ts.names.size());
  const int rows = themeSelectRows(screenHeight);
  // Re-clamped here too, so a screen that shrank since the last move still shows the cursor row
  // and no empty tail below the last name.
  const int first = std::clamp(clampOffset(ts.cursor, ts.offset, rows), 0, std::max(total - rows, 0));
  for (int i = first; i < total && i < first + rows; ++i) {
    auto tp = theme::Resolve(ts.names[i]);
    // A theme that fails to resolve is left out, so the window can show fewer rows.
    if (!tp) continue;
    bool hl = i == ts.cursor;
    tui::Block b = blankLine(C, p);
    const tui::Color& bg = hl ? p.Selection : p.Panel;
    int x = b.PutText(0, 0, hl ? "▸ " : "  ", sty(p.Accent, bg), C);
    x += b.PutText(x, 0, padRight(ts.names[i], static_cast<int>(longest)), sty(p.Text, bg), C - x);
    // This gap uses the panel color so the highlight ends with the name.
    x += b.PutText(x, 0, " ", sty(p.Text, p.Panel), C - x);
    const Colors tc = ResolveColors(*tp, s.profile, s.console);
    for (const tui::Color* sw : {&tc.Background, &tc.Panel, &tc.Accent, &tc.Text, &tc.Selection})
      x += b.PutText(x, 0, "  ", sty(*sw, *sw), C - x);
    lines.push_back(b);
  }
  lines.push_back(blankLine(C, p));
  if (auto hint = renderModalHintTokens("↑/↓ navigate · Enter apply · Esc cancel", C, p)) lines.push_back(*hint);
  return boxModal(lines, C, p);
}

}  // namespace ui
