#pragma once
// Where the picture goes on screen.
#include <optional>
#include <string>

#include "ui/overlay/overlay.h"

namespace ui {

struct OverlayGeometry {
  bool viewMode = false, infoMode = false, leftActive = true;
  int width = 0, bodyHeight = 0;
  int leftWidth = 0, paneGap = 0, previewWidth = 0;
  int metadataLines = 0;  // 0 when the metadata block is not shown
};

// The picture the preview shows: its local file and the lines of the
// metadata block above it in the info pane (0 when the block is hidden).
struct ShownPicture {
  std::string path;
  int metadataLines = 0;
};

// View mode: the whole body but a one-cell frame. Info mode: the preview
// column below its title and metadata. Otherwise nowhere.
std::optional<overlayRect> overlayRectFor(const OverlayGeometry& g);

// A picture decoded for kitty on a worker.
struct overlayDecodedMsg {
  DecodeResult result;
};
// Time to look at the image-layer program again.
struct overlayPollMsg {};

// What the picture's place shows when it cannot be drawn: its format and
// size, then why ("PNG picture, 800x600 pixels").
std::string pictureFacts(const std::string& format, const std::string& size);

}  // namespace ui
