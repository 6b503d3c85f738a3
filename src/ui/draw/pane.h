#pragma once
// Drawing one browser pane: border, path line, column titles and the rows in
// view. Text from outside is sanitised by the cell layer, and only visible
// rows are ever formatted.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fs/entry.h"
#include "tui/cell.h"
#include "ui/draw/styles.h"
#include "ui/panes/pane.h"

namespace ui {

struct columnSpec {
  std::string Key;
  std::string Title;
  int Width = 0;
  int MinWidth = 0;
  bool AlignRight = false;
  std::function<std::string(const vfs::Entry&, bool human)> Value;
};

int separatorWidth(std::string_view key);
std::vector<columnSpec> buildColumns(int w, bool nerd, bool hostList, const config::Config& cfg);

struct BorderGlyphs {
  const char *h, *v, *tl, *tr, *bl, *br;
};
BorderGlyphs borderStyle(std::string_view setting);
// A box outline of w x h at (x,y).
void drawBorder(tui::Buffer& b, int x, int y, int w, int h, const BorderGlyphs& g, const tui::Style& st);

// The view's offset is drawn as given: the layout has already put the cursor in view.
tui::Block renderPane(int width, int height, bool active, int hovered, bool nerd, const PaneView& view,
                      const config::Config& cfg, const Styles& s);
void renderPaneHeader(tui::Buffer& b, int x, int y, int w, bool active, const tui::Color& headerBg,
                      const BrowserPane& pane, const config::Config& cfg, const Styles& s);
void renderColumnsHeader(tui::Buffer& b, int x, int y, int w, const tui::Color& bg, bool nerd, bool hostList,
                         const config::Config& cfg, const Styles& s);
void renderPaneRows(tui::Buffer& b, int x, int y, int w, int rows, bool active, int hovered,
                    const tui::Color& bg, bool nerd, bool hostList, const PaneView& view,
                    const config::Config& cfg, const Styles& s);
void renderEntryRow(tui::Buffer& b, int x, int y, int w, bool cursor, bool marked, bool hovered, bool active,
                    const tui::Color& bg, const std::vector<columnSpec>& cols, const vfs::Entry& e,
                    const config::Config& cfg, const Styles& s);

}  // namespace ui
