/*
 * Builds one file-browser pane as a block of cells. renderPane sizes the block and draws the
 * border, then the path line on row 1, the column titles on row 2 and the entries from row 3 down.
 * buildColumns is rebuilt from the config and width on every call, and both renderColumnsHeader
 * and renderEntryRow walk its list with the same separator widths, so titles sit over their
 * values. Each column formats an entry through its own Value function, called only for rows that
 * are drawn.
 */
#include <algorithm>

#include "core/text.h"
#include "ui/draw/icons.h"
#include "ui/draw/pane.h"
#include "ui/draw/textcut.h"

namespace ui {

// The size column is followed by two cells where every other column has one; buildColumns reserves
// one separator per optional column with these widths.
int separatorWidth(std::string_view key) { return key == "size" ? 2 : 1; }

std::vector<columnSpec> buildColumns(int w, bool nerd, bool hostList, const config::Config& cfg) {
  const auto& c = cfg.Browser.Columns;
  std::vector<columnSpec> opt;
  if (c.Permissions)
    opt.push_back({"permissions", "Perms", 10, 9, false,
                   [](const vfs::Entry& e, bool) { return vfs::Permissions(e.Mode); }});
  if (c.Extension)
    opt.push_back({"extension", "Ext", 6, 4, false,
                   [](const vfs::Entry& e, bool) { return e.IsDir ? std::string() : e.Extension; }});
  // A directory whose size is not known shows blank; the human flag picks HumanSize over the raw
  // byte count.
  if (c.Size && !hostList)
    opt.push_back({"size", "Size", 9, 6, true, [](const vfs::Entry& e, bool human) {
                     if (e.IsDir && !e.DirSizeKnown) return std::string();
                     return human ? vfs::HumanSize(e.Size) : std::to_string(e.Size);
                   }});
  if (c.Created)
    opt.push_back({"created", "Created", 11, 8, false, [](const vfs::Entry& e, bool) {
                     return e.CreatedKnown ? vfs::CompactTime(e.CreatedAt) : std::string("n/a");
                   }});
  if (c.Modified && !hostList)
    opt.push_back({"modified", "Modified", 11, 8, false, [](const vfs::Entry& e, bool) {
                     return e.IsParent ? std::string() : vfs::CompactTime(e.ModifiedAt);
                   }});

  int reserved = 0, total = 0;
  for (const auto& o : opt) {
    reserved += separatorWidth(o.Key);
    total += o.Width;
  }
  int available = std::max(w - reserved, 4);
  // Each pass takes one cell from every column still above its minimum, rightmost first, until the
  // name column has 4 cells. Example at w=36 with permissions, size and modified: reserved 4,
  // available 32, total 30; modified drops to 10 and size to 8, total 28, nameW 4.
  while (available < total + 4) {
    bool shrunk = false;
    for (int i = static_cast<int>(opt.size()) - 1; i >= 0 && available < total + 4; --i) {
      if (opt[i].Width > opt[i].MinWidth) {
        --opt[i].Width;
        --total;
        shrunk = true;
      }
    }
    // When every column is at its minimum the loop stops, and the row may then be wider than w;
    // the draw loops cut it at the right edge through their limit.
    if (!shrunk) break;
  }
  std::vector<columnSpec> out;
  const int nameW = std::max(available - total, 4);
  // nameW is captured so a host label is cut to fit beside the icon and any trailing slash; other
  // names are left to putCell's truncation.
  out.push_back({"name", "Name", nameW, 4, false, [nerd, nameW](const vfs::Entry& e, bool) {
                   const std::string icon = std::string(entryIcon(nerd, e)) + " ";
                   // A host's port tells two hosts apart: its label keeps it.
                   if (e.IsRemote && !e.RemoteHostName.empty()) {
                     const std::string mark = e.IsDir ? "/" : "";
                     return icon + cutHostLabel(e.Name, nameW - cellWidth(icon) - cellWidth(mark)) + mark;
                   }
                   return icon + e.DisplayName();
                 }});
  for (auto& o : opt) out.push_back(std::move(o));
  return out;
}

// The match ignores case; any other setting, empty included, gets the rounded light glyphs.
BorderGlyphs borderStyle(std::string_view setting) {
  std::string s = core::ToLower(setting);
  if (s == "thick") return {"━", "┃", "┏", "┓", "┗", "┛"};
  if (s == "double") return {"═", "║", "╔", "╗", "╚", "╝"};
  return {"─", "│", "╭", "╮", "╰", "╯"};
}

// Edges are drawn first and the four corners last, each one cell wide; boxes under 2x2 draw
// nothing.
void drawBorder(tui::Buffer& b, int x, int y, int w, int h, const BorderGlyphs& g, const tui::Style& st) {
  if (w < 2 || h < 2) return;
  for (int i = 1; i < w - 1; ++i) {
    b.PutText(x + i, y, g.h, st, 1);
    b.PutText(x + i, y + h - 1, g.h, st, 1);
  }
  for (int j = 1; j < h - 1; ++j) {
    b.PutText(x, y + j, g.v, st, 1);
    b.PutText(x + w - 1, y + j, g.v, st, 1);
  }
  b.PutText(x, y, g.tl, st, 1);
  b.PutText(x + w - 1, y, g.tr, st, 1);
  b.PutText(x, y + h - 1, g.bl, st, 1);
  b.PutText(x + w - 1, y + h - 1, g.br, st, 1);
}

tui::Block renderPane(int width, int height, bool active, int hovered, bool nerd, const PaneView& view,
                      const config::Config& cfg, const Styles& s) {
  if (width <= 0 || height <= 0) return tui::Block();
  const Colors& p = s.c;
  // The inner area is at least 1x1, so even a one-cell pane gets a full 3x3 block.
  int w = std::max(width - 2, 1), h = std::max(height - 2, 1);
  tui::Block b(w + 2, h + 2, sty(p.Text, p.Panel));
  drawBorder(b, 0, 0, w + 2, h + 2, borderStyle(cfg.UI.Border),
             sty(active ? p.BorderActive : p.Border, p.Panel, active && s.activeBorderBold));
  bool hostList = view.pane->Path == "ssh://";
  renderPaneHeader(b, 1, 1, w, active, active ? p.Selection : p.PanelInactive, *view.pane, cfg, s);
  // Column titles need a second inner row and entries a third; the rows part gets the h-2 rows
  // left below them.
  if (h >= 2) renderColumnsHeader(b, 1, 2, w, p.Panel, nerd, hostList, cfg, s);
  if (h >= 3) renderPaneRows(b, 1, 3, w, std::max(h - 2, 1), active, hovered, p.Panel, nerd, hostList, view, cfg, s);
  return b;
}

void renderPaneHeader(tui::Buffer& b, int x, int y, int w, bool active, const tui::Color& headerBg,
                      const BrowserPane& pane, const config::Config& cfg, const Styles& s) {
  const Colors& p = s.c;
  b.Fill(x, y, w, 1, sty(p.Text, headerBg));
  // The path is compacted by the PathDisplay setting, then cut in the middle to tw cells; tw is
  // never under 4, but the write stays within w.
  int tw = std::max(w, 4);
  std::string text = truncateMiddle(compactPath(pane.DisplayPath(), cfg.UI.PathDisplay), tw);
  tui::Style st = sty(active ? p.ActivePath : p.Text, headerBg, active || s.headersBold);
  b.PutText(x, y, text, st, std::min(tw, w));
}

namespace {
// Draws text in a column of n cells, cut by the column rule and aligned.
void putCell(tui::Buffer& b, int x, int y, int n, int limit, const std::string& text, bool right,
             const tui::Style& st) {
  if (limit <= 0) return;
  std::string t = truncateForColumn(text, n, right);
  int tw = cellWidth(t);
  // Right-aligned text is pushed over by the cells it lacks: "4.2K" in a 9-cell column gets pad 5.
  // The fill covers the whole column up to limit, so a short value leaves no stale cells behind.
  int pad = right ? std::max(n - tw, 0) : 0;
  b.Fill(x, y, std::min(n, limit), 1, st);
  if (pad < limit) b.PutText(x + pad, y, t, st, std::min(n - pad, limit - pad));
}
}  // namespace

// Titles are cut at the right with an ellipsis and advance cx exactly as renderEntryRow does, so
// each title stays over its column.
void renderColumnsHeader(tui::Buffer& b, int x, int y, int w, const tui::Color& bg, bool nerd, bool hostList,
                         const config::Config& cfg, const Styles& s) {
  const Colors& p = s.c;
  b.Fill(x, y, w, 1, sty(p.Text, bg));
  auto cols = buildColumns(w, nerd, hostList, cfg);
  tui::Style st = sty(p.Muted, bg, true);
  int cx = x;
  for (size_t i = 0; i < cols.size(); ++i) {
    const auto& c = cols[i];
    std::string t = truncateRight(c.Title, c.Width);
    int tw = cellWidth(t);
    int pad = c.AlignRight ? std::max(c.Width - tw, 0) : 0;
    int limit = x + w - cx;
    if (limit <= 0) break;
    if (pad < limit) b.PutText(cx + pad, y, t, st, std::min(c.Width - pad, limit - pad));
    cx += c.Width;
    if (i + 1 < cols.size()) cx += separatorWidth(c.Key);
  }
}

void renderPaneRows(tui::Buffer& b, int x, int y, int w, int rows, bool active, int hovered,
                    const tui::Color& bg, bool nerd, bool hostList, const PaneView& view,
                    const config::Config& cfg, const Styles& s) {
  const Colors& p = s.c;
  b.Fill(x, y, w, rows, sty(p.Text, bg));
  int count = view.Count();
  // An empty listing draws a note one cell in from the top-left and no rows.
  if (count == 0) {
    b.PutText(x + 1, y + 1, "Empty directory", sty(p.Muted, bg), std::max(w - 2, 0));
    return;
  }
  int cursor = view.cursor, offset = view.offset;
  int n = std::max(rows, 1);
  auto cols = buildColumns(w, nerd, hostList, cfg);
  // Drawing starts at the view's offset and stops after n rows or at the last entry; the parent
  // entry is never shown as marked, and the cursor shows only in the active pane.
  for (int r = 0; r < n && offset + r < count; ++r) {
    int i = offset + r;
    const vfs::Entry& e = view.At(i);
    bool marked = !e.IsParent && view.pane->IsMarked(e.Path);
    renderEntryRow(b, x, y + r, w, i == cursor && active, marked, i == hovered, active, bg, cols, e, cfg, s);
  }
}

void renderEntryRow(tui::Buffer& b, int x, int y, int w, bool cursor, bool marked, bool hovered, bool /*active*/,
                    const tui::Color& bg, const std::vector<columnSpec>& cols, const vfs::Entry& e,
                    const config::Config& cfg, const Styles& s) {
  // Hidden entries are muted, others take their category colour; Row then lays the cursor, mark
  // and hover states over it.
  tui::Style st = s.Row(e.IsHidden ? s.c.Muted : entryColor(e, s.c), cursor, marked, hovered, bg);
  // The whole row is filled first so the separators between columns share the row's background.
  b.Fill(x, y, w, 1, st);
  int cx = x;
  for (size_t i = 0; i < cols.size(); ++i) {
    const auto& c = cols[i];
    int limit = x + w - cx;
    if (limit <= 0) break;
    // A column without a Value function draws as blank.
    std::string text = c.Value ? c.Value(e, cfg.Browser.HumanReadableSize) : std::string();
    putCell(b, cx, y, c.Width, limit, text, c.AlignRight, st);
    cx += c.Width;
    if (i + 1 < cols.size()) cx += separatorWidth(c.Key);
  }
}

}  // namespace ui
