// The kitty graphics protocol's escapes, built as bytes so they can be
// checked byte for byte.
#include "core/format.h"
#include "remote/crypto.h"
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

std::string kittyPlacementControl(overlayRect r, int w, int h) {
  // A cell is taken as half as wide as it is high.
  if (w <= 0 || h <= 0 || static_cast<double>(w) / h >= r.width * 0.5 / r.height)
    return core::Format("a=T,f=100,t=d,i=%d,c=%d,C=1", kKittyImageID, r.width);
  return core::Format("a=T,f=100,t=d,i=%d,r=%d,C=1", kKittyImageID, r.height);
}

std::string kittyDeleteEscape() { return writeKittyEscape(core::Format("a=d,d=I,i=%d", kKittyImageID)); }

std::string kittyShowSequence(std::string_view png, overlayRect r, int w, int h, const KittyPlace& place) {
  // Inside tmux every escape travels on its own in the passthrough form.
  auto put = [&](std::string& out, const std::string& seq) { out += place.tmux ? tmuxPassthrough(seq) : seq; };
  std::string out;
  put(out, kittyDeleteEscape());
  put(out, "\x1b" "7" + core::Format("\x1b[%d;%dH", r.y + 1 + place.rowOffset, r.x + 1 + place.colOffset));
  const std::string placement = kittyPlacementControl(r, w, h);
  size_t off = 0;
  do {
    std::string_view piece = png.substr(off, kChunkBytes);
    const int more = off + kChunkBytes < png.size() ? 1 : 0;
    std::string control = off == 0 ? core::Format("%s,m=%d", placement, more) : core::Format("m=%d", more);
    put(out, writeKittyEscape(control, remote::crypto::Base64Encode(piece)));
    off += kChunkBytes;
  } while (off < png.size());
  put(out, "\x1b" "8");
  return out;
}

std::string tmuxPassthrough(std::string_view seq) {
  std::string out = "\x1bPtmux;";
  for (char c : seq) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += "\x1b\\";
  return out;
}

}  // namespace ui
