// Drawing the preview pane: title bar, metadata block and content, and the
// plain text drawn edge to edge for the terminal's own selection.
#include <algorithm>
#include <optional>

#include "core/format.h"
#include "core/text.h"
#include "ui/draw/modal.h"
#include "ui/draw/pane.h"
#include "ui/draw/textcut.h"
#include "ui/model.h"
#include "ui/preview/preview.h"

namespace ui {

// Empty breaks out of the switch to the shared glyph returned after it, which also serves any kind
// not listed here.
std::string_view previewKindIcon(vfs::PreviewKind kind) {
  using enum vfs::PreviewKind;
  switch (kind) {
    case Pdf: return "\U000F0DC9";
    case Text: return "\U000F0219";
    case Image: return "\U000F02E9";
    case Video: return "\U000F02F2";
    case Audio: return "\U000F02CB";
    case Error: return "\uF071";
    case Binary: return "\U000F0214";
    case Directory: return "\uF07B";
    case Empty: break;
  }
  return "\U000F01D9";
}

std::string metaSize(const vfs::Metadata& md) { return md.SizeKnown ? vfs::HumanSize(md.Size) : "press Space"; }

namespace {

// A blank value (by isBlank) becomes "n/a", so every labelled row shows some text.
std::string orNA(std::string_view v) { return isBlank(v) ? std::string("n/a") : std::string(v); }

// At least two rows, modified and mode; the image row when either its format or size is set, then
// one row per non-empty media field. metadataRows and renderMetadata size the block from this
// list's length, so all three must stay in step.
std::vector<std::string> rightColumn(const vfs::Metadata& md) {
  std::vector<std::string> r = {"modified: " + orNA(md.ModifiedAt), "mode: " + orNA(md.Permissions)};
  if (!md.ImageFormat.empty() || !md.ImageSize.empty()) r.push_back(core::Format("image: %s %s", md.ImageFormat, md.ImageSize));
  auto add = [&](const char* label, const std::string& v) {
    if (!v.empty()) r.push_back(std::string(label) + v);
  };
  add("duration: ", md.Duration);
  add("bitrate: ", md.Bitrate);
  add("audio: ", md.AudioCodec);
  add("video: ", md.VideoCodec);
  add("resolution: ", md.Dimensions);
  add("rate: ", md.SampleRate);
  add("channels: ", md.Channels);
  add("pages: ", md.PageCount);
  return r;
}

std::string_view copySymbol(bool nerd) { return nerd ? "\U000F018F" : "\U0001F4CB"; }

}  // namespace

// F is the block's width inside the pane's padding and G the width left for text. The block is R+3
// rows: R field rows, a blank row, the path row at R+1, and a last blank row. R is at least 3 so
// that the three left fields always fit.
tui::Block renderMetadata(int w, bool nerd, const vfs::Metadata& md, const Styles& s) {
  const Colors& p = s.c;
  const int F = std::max(w - 2, 1), G = std::max(F - 2, 1);
  std::vector<std::string> left = {"kind: " + orNA(md.Kind), "size: " + orNA(metaSize(md)),
                                   "created: " + orNA(md.CreatedAt)};
  std::vector<std::string> right = rightColumn(md);
  const int R = std::max(static_cast<int>(right.size()), 3);
  // The left column's width: half of G when G exceeds 37, else 18 capped at G. For example, G=56
  // gives P=28, RW=28 and LW=27; G=30 gives P=18, RW=12 and LW=17; G=10 gives P=10 and RW=0, so
  // the right column is not drawn and the left column keeps all 10 cells.
  const int P = std::min(G > 37 ? G / 2 : 18, G);
  const int RW = std::max(G - P, 0);
  // Each field is cut inside its own column, a gap before the next one.
  const int LW = RW > 0 ? std::max(P - 1, 1) : P;
  tui::Block out(F, R + 3, sty(p.Text, p.PanelElevated));
  for (int i = 0; i < 3; ++i)
    out.PutText(1, i, truncateRight(left[static_cast<size_t>(i)], LW), sty(p.Muted, p.PanelElevated), LW);
  if (RW > 0)
    for (int i = 0; i < static_cast<int>(right.size()); ++i)
      out.PutText(1 + P, i, truncateRight(right[static_cast<size_t>(i)], RW), sty(p.Text, p.PanelElevated), RW);
  const std::string_view sym = copySymbol(nerd);
  // The room for the path after its label, the space and the copy symbol. It is never under 10
  // cells, and PutText's limit G clips the whole line if that floor overflows.
  const int pathW = std::max(G - cellWidth(sym) - 9, 10);
  std::string line = core::Format("path: %s %s", truncateMiddle(md.Path, pathW), sym);
  out.PutText(1, R + 1, line, sty(p.Text, p.PanelElevated), G);
  // The last row stays blank: the text below opens with its own rule.
  return out;
}

// Row 0 is a rule across all c cells. The viewport's view goes in from (1,1), one cell in from the
// left, and is cut to c-2 columns and to the rows left under the rule.
tui::Block renderPreviewContent(const tui::Viewport& vp, int w, int B, const Styles& s) {
  const Colors& p = s.c;
  const int c = std::max(w - 2, 1), rows = std::max(B, 1);
  tui::Block out(c, rows, sty(p.Text, p.Panel));
  for (int x = 0; x < c; ++x) out.PutText(x, 0, "─", sty(p.Border, p.Panel), 1);
  const int textW = std::max(c - 2, 1);
  tui::Block text = vp.View(sty(p.Text, p.Panel));
  out.BlitRect(text, 0, 0, std::min(textW, text.Width()), std::min(rows - 1, text.Height()), 1, 1);
  return out;
}

namespace {
// Rows of the metadata block (with its rule) for this preview at inner width w.
int metadataRows(const vfs::Metadata& md) { return std::max(static_cast<int>(rightColumn(md).size()), 3) + 3; }
}  // namespace

// This must match renderPreviewPane's layout: a title row, then the metadata block when shown. For
// example, width 80, height 30 and two right-column fields give w=78, h=28, used=6+1=7, B=21, and
// a text area of 74x18.
std::pair<int, int> previewTextSize(int width, int height, const vfs::Preview& pv, const config::Config& cfg) {
  const int w = std::max(width - 2, 1), h = std::max(height - 2, 1);
  const int used = cfg.Preview.ShowMetadata ? metadataRows(pv.Metadata) + 1 : 1;
  const int B = std::max(h - used, 3);
  // The drawn text area: the pane less its border, padding and margin.
  return {std::max(w - 4, 1), std::max(B - 3, 1)};
}

// The pane's border and title bar are drawn first, then the optional metadata block. Below them
// comes either a directory listing or the text content, in the B rows that remain (at least 3).
tui::Block renderPreviewPane(const tui::Viewport& viewport, int width, int height, bool nerd, const vfs::Preview& pv,
                             const config::Config& cfg, const Styles& s) {
  const Colors& p = s.c;
  if (width <= 0 || height <= 0) return tui::Block();
  const auto [textW, textH] = previewTextSize(width, height, pv, cfg);
  std::optional<tui::Viewport> sized;
  if (viewport.Width() != textW || viewport.Height() != textH) {
    sized = viewport;
    sized->SetSize(textW, textH);
  }
  const tui::Viewport& vp = sized ? *sized : viewport;
  const int w = std::max(width - 2, 1), h = std::max(height - 2, 1);
  tui::Block box(w + 2, h + 2, sty(p.Text, p.Panel));
  drawBorder(box, 0, 0, w + 2, h + 2, borderStyle(cfg.UI.Border), sty(p.BorderActive, p.Panel));

  tui::Block in(w, h, sty(p.Text, p.Panel));
  // The title bar: one line, the name cut to fit.
  const int tw = std::max(w - 2, 1);
  const tui::Style titleSt = sty(p.Background, p.Info, true);
  in.Fill(0, 0, tw, 1, titleSt);
  std::string title = "PREVIEW " + std::string(previewKindIcon(pv.Kind)) + " " + pv.Title;
  in.PutText(1, 0, truncateRight(title, std::max(tw - 2, 1)), titleSt, std::max(tw - 2, 1));
  int y = 1, used = 1;
  if (cfg.Preview.ShowMetadata) {
    tui::Block md = renderMetadata(w, nerd, pv.Metadata, s);
    in.Blit(md, 0, y);
    y += md.Height();
    used = md.Height() + 1;
  }
  const int B = std::max(h - used, 3);
  // A directory with entries is drawn as a file listing through a throwaway BrowserPane with no
  // cursor. An empty directory falls through to its Body text.
  if (pv.Kind == vfs::PreviewKind::Directory && !pv.Entries.empty()) {
    BrowserPane listing;
    listing.Entries = EntryList(pv.Entries);
    PaneView view{&listing, nullptr, -1, 0};
    renderColumnsHeader(in, 0, y, w, p.Panel, nerd, false, cfg, s);
    renderPaneRows(in, 0, y + 1, w, std::max(B - 1, 1), false, -1, p.Panel, nerd, false, view, cfg, s);
  } else {
    in.Blit(renderPreviewContent(vp, w, B, s), 0, y);
  }
  box.Blit(in, 1, 1);
  return box;
}

// The cache is rebuilt when the text generation, plain flag or size changes. In plain mode its
// text becomes PlainBody (or Body when PlainBody is blank), wrapped to w when asked.
const tui::Viewport& PreviewState::drawnViewport(int w, int h, bool plain, bool wrap) const {
  Drawn& d = drawn_;
  if (!d.valid || d.gen != contentGen_ || d.plain != plain || d.vp.Width() != w || d.vp.Height() != h) {
    d.vp = viewport_;
    d.vp.SetSize(w, h);
    if (plain) {
      const std::string& text = isBlank(data_.PlainBody) ? data_.Body : data_.PlainBody;
      d.vp.SetContent(wrap ? wrapAnsi(text, w) : text);
    }
    d.gen = contentGen_;
    d.plain = plain;
    d.valid = true;
  }
  // Scrolling bumps no generation, so the offset is copied on every call, cached or not.
  d.vp.SetYOffset(viewport_.YOffset());
  return d.vp;
}

namespace {

// The line counts come from lastDrawn, so this must run after drawnViewport has drawn this frame.
// For example, offset 10, height 20 and 25 lines give " 11–25 / 25 ", while an empty text gives "
// 0–0 / 0 ". The count is drawn only when it fits with two cells to spare.
void renderViewTitle(tui::Buffer& screen, int w, const PreviewState& ps, const Styles& s) {
  const tui::Style st = sty(s.c.Background, s.c.Info, true);
  screen.Fill(0, 0, w, 1, st);
  const tui::Viewport& vp = ps.lastDrawn();
  const int total = vp.TotalLines();
  const int first = total == 0 ? 0 : vp.YOffset() + 1;
  const std::string where = core::Format(" %d–%d / %d ", first, std::min(vp.YOffset() + vp.Height(), total), total);
  const int room = std::max(w - cellWidth(where) - 2, 1);
  screen.PutText(1, 0, truncateMiddle("VIEW " + ps.data().Title, room), st, room);
  if (cellWidth(where) + 2 <= w) screen.PutText(w - cellWidth(where), 0, where, st, cellWidth(where));
}

}  // namespace

// In view mode the whole body is used. A picture only clears the body, a text is drawn plain under
// a one-row title, and any other kind gets the full pane. Select mode with info mode draws plain
// text from the top row; otherwise the pane goes in the layout's preview rectangle when it has
// one.
void Model::drawPreview(tui::Buffer& screen, const Layout& L) const {
  const Colors& p = styles.c;
  if (L.tooSmall) return;
  const Rect body{0, 0, width, L.body};
  // The plain text runs edge to edge across the full width, with no border, so the terminal's own
  // selection copies only the text.
  auto selection = [&](int top) {
    const tui::Viewport& vp =
        preview.drawnViewport(std::max(body.w, 1), std::max(body.h - top, 1), true, cfg.Preview.WrapText);
    screen.Blit(vp.View(sty(styles.c.Text, styles.c.Panel)), 0, top);
  };
  auto pane = [&](const Rect& r) {
    const auto [w, h] = previewTextSize(r.w, r.h, preview.data(), cfg);
    const tui::Viewport& vp = preview.drawnViewport(w, h, false, false);
    screen.Blit(renderPreviewPane(vp, r.w, r.h, nerdIcons, preview.data(), cfg, styles), r.x, r.y);
  };
  if (modes.viewMode()) {
    if (preview.data().Kind == vfs::PreviewKind::Image)
      screen.Fill(body.x, body.y, body.w, body.h, sty(p.Text, p.Background));
    else if (preview.data().Kind == vfs::PreviewKind::Text) {
      selection(1);
      renderViewTitle(screen, body.w, preview, styles);  // counts the lines just drawn
    }
    else
      pane(body);
    return;
  }
  if (modes.selectMode() && modes.infoMode()) {
    selection(0);
    return;
  }
  if (!L.preview.empty()) pane(L.preview);
}

}  // namespace ui
