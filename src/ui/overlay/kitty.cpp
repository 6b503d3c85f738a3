// The kitty graphics protocol's escapes, built as bytes so they can be
// checked byte for byte.
#include <functional>

#include "core/format.h"
#include "remote/crypto.h"
#include "tui/tmux.h"
#include "ui/overlay/overlay.h"

namespace ui {

namespace {
constexpr size_t kChunkBytes = 4096;  // raw bytes per escape; 5464 characters once in base64
}

std::string writeKittyEscape(std::string_view control, std::string_view payload) {
  std::string out = "\x1b_G";
  out += control;
  if (!payload.empty()) {
    out += ';';
    out += payload;
  }
  out += "\x1b\\";
  return out;
}

namespace {

// A cell is taken as half as wide as it is high: a picture relatively wider
// than the cells is fitted to columns, else to rows.
bool fitToColumns(overlayRect r, int w, int h) {
  return w <= 0 || h <= 0 || static_cast<double>(w) / h >= r.width * 0.5 / r.height;
}

std::string fitControl(overlayRect r, int w, int h) {
  return fitToColumns(r, w, h) ? core::Format("c=%d,C=1", r.width) : core::Format("r=%d,C=1", r.height);
}

std::string cursorTo(overlayRect r, int rowOffset, int colOffset) {
  return core::Format("\x1b[%d;%dH", r.y + 1 + rowOffset, r.x + 1 + colOffset);
}

// The PNG in 4096-byte pieces, the first carrying `control`.
void appendPieces(std::string& out, std::string_view png, const std::string& control,
                  const std::function<std::string(std::string)>& wrap) {
  size_t off = 0;
  do {
    std::string_view piece = png.substr(off, kChunkBytes);
    const int more = off + kChunkBytes < png.size() ? 1 : 0;
    std::string c = off == 0 ? core::Format("%s,m=%d", control, more) : core::Format("m=%d", more);
    out += wrap(writeKittyEscape(c, remote::crypto::Base64Encode(piece)));
    off += kChunkBytes;
  } while (off < png.size());
}

}  // namespace

std::string kittyPlacementControl(overlayRect r, int w, int h) {
  return core::Format("a=T,f=100,t=d,i=%d,", kKittyImageID) + fitControl(r, w, h);
}

std::string kittyDeleteEscape() { return writeKittyEscape(core::Format("a=d,d=I,i=%d", kKittyImageID)); }

std::string kittyShowSequence(std::string_view png, overlayRect r, int w, int h, const KittyPlace& place) {
  std::string out;
  if (!place.tmux) {
    auto same = [](std::string s) { return s; };
    out += kittyDeleteEscape();
    out += "\x1b" "7" + cursorTo(r, 0, 0);
    appendPieces(out, png, kittyPlacementControl(r, w, h), same);
    out += "\x1b" "8";
    return out;
  }
  // tmux may draw between two passthroughs and move the outer cursor: the
  // data goes first without a place, then the cursor move and the placement
  // travel together in one passthrough.
  auto wrap = [](std::string s) { return tui::TmuxPassthrough(s); };
  out += wrap(kittyDeleteEscape());
  appendPieces(out, png, core::Format("a=t,f=100,t=d,i=%d", kKittyImageID), wrap);
  out += wrap("\x1b" "7" + cursorTo(r, place.rowOffset, place.colOffset) +
              writeKittyEscape(core::Format("a=p,i=%d,", kKittyImageID) + fitControl(r, w, h)) + "\x1b" "8");
  return out;
}

}  // namespace ui
