#pragma once
// Drawing: panes, footer, filter bar and dialogs. Every function draws into a
// block with the palette's colours; text from outside is sanitised by the cell
// layer, and only visible rows are ever formatted.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fs/entry.h"
#include "theme/theme.h"
#include "tui/cell.h"
#include "ui/model.h"

namespace ui {

tui::Color col(const std::string& hex);
tui::Style sty(const std::string& fg, const std::string& bg, bool bold = false);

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

tui::Block renderPane(int width, int height, bool active, int hovered, bool nerd, const PaneView& view,
                      const config::Config& cfg, const theme::Palette& p);
void renderPaneHeader(tui::Buffer& b, int x, int y, int w, bool active, const std::string& headerBg,
                      const BrowserPane& pane, const config::Config& cfg, const theme::Palette& p);
void renderColumnsHeader(tui::Buffer& b, int x, int y, int w, const std::string& bg, bool nerd, bool hostList,
                         const config::Config& cfg, const theme::Palette& p);
void renderPaneRows(tui::Buffer& b, int x, int y, int w, int rows, bool active, int hovered,
                    const std::string& bg, bool nerd, bool hostList, const PaneView& view,
                    const config::Config& cfg, const theme::Palette& p);
void renderEntryRow(tui::Buffer& b, int x, int y, int w, bool cursor, bool marked, bool hovered, bool active,
                    const std::string& bg, const std::vector<columnSpec>& cols, const vfs::Entry& e,
                    const config::Config& cfg, const theme::Palette& p);

// Dialogs.
// The open dialog, sized for a screen of that width.
tui::Block renderModal(const Model& m, int screenWidth);
tui::Block renderModalBodyLine(std::string_view line, int B, const theme::Palette& p);
tui::Block renderModalNoteLine(std::string_view line, int B, const theme::Palette& p);
std::optional<tui::Block> renderModalHintTokens(std::string_view line, int B, const theme::Palette& p);
// Boxes dialog lines: one row and two columns of padding, a double border.
tui::Block boxModal(const std::vector<tui::Block>& lines, int B, const theme::Palette& p);
// The dialog centred over the screen; a dialog wider than the screen starts at column 0.
void overlayCenter(tui::Buffer& screen, const tui::Block& dialog);

extern const char* const kHelpBody;
tui::Block renderFooter(const Model& m);
tui::Block renderFilterBar(Model& m);
std::pair<std::string, std::string> splitHelpItem(std::string_view line);

}  // namespace ui
