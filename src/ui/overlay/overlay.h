#pragma once
// Pictures drawn over the preview area: straight to the terminal with the
// kitty graphics protocol when the terminal is kitty, else by an outside
// image-layer program (ueberzugpp, or the older ueberzug) fed JSON commands.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file.h"

namespace ui {

// A rectangle in terminal cells.
struct overlayRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const overlayRect&) const = default;
};

// ---- pictures (picture.cpp) ----

// One cell counts as this many pixels each way.
constexpr int kKittyCellPixels = 16;
constexpr int kKittyImageID = 31337;

// Pixels as the image library hands them over (no copy of a large picture).
struct RGBAImage {
  int width = 0, height = 0;
  std::shared_ptr<uint8_t> buf;  // width * height * 4 bytes
  static RGBAImage Alloc(int w, int h);
  uint8_t* Data() { return buf.get(); }
  const uint8_t* Data() const { return buf.get(); }
  size_t Bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }
};

// PNG, JPEG or GIF (its first frame). Pictures above kMaxPicturePixels or
// files above kMaxPictureFileBytes are refused before anything is decoded.
constexpr int64_t kMaxPicturePixels = 50'000'000;
constexpr int64_t kMaxPictureFileBytes = 128ll << 20;
core::Result<RGBAImage> decodePicture(std::string_view bytes);
core::Result<RGBAImage> decodePictureFile(const std::string& path);
// Pixel (x, y) takes the source pixel (x*w/W, y*h/H); a picture that already
// fits, or a size that is not positive, leaves it as it is.
RGBAImage resizeNearest(RGBAImage img, int W, int H);
// Shrinks to what the rectangle shows at 16 pixels per cell; never enlarges.
RGBAImage scaleImageToRect(RGBAImage img, overlayRect r);
core::Result<std::string> encodePNG(const RGBAImage& img);

struct KittyPayload {
  std::string png;
  int width = 0, height = 0;  // of the scaled picture
};
core::Result<KittyPayload> loadKittyPayload(const std::string& path, overlayRect r);

// ---- kitty escapes (kitty.cpp) ----

// ESC _G control [; payload] ESC backslash.
std::string writeKittyEscape(std::string_view control, std::string_view payload = {});
// Fit to columns when the picture is relatively wider than the cells, else to rows.
std::string kittyPlacementControl(overlayRect r, int w, int h);
// "a=d,d=I,i=31337": the placement and its data go.
std::string kittyDeleteEscape();
// Where the picture goes besides its rectangle: inside tmux the escapes are
// wrapped for passthrough and the position counts from the pane's corner.
struct KittyPlace {
  bool tmux = false;
  int rowOffset = 0, colOffset = 0;
};
// Everything that shows a PNG of w x h pixels at r: the delete, the cursor
// saved and moved, the data in 4096-byte pieces, the cursor restored.
std::string kittyShowSequence(std::string_view png, overlayRect r, int w, int h, const KittyPlace& place = {});
// tmux hands a sequence on to the terminal outside it only in this form.
std::string tmuxPassthrough(std::string_view seq);

// ---- the manager (manager.cpp) ----

bool isKittyTerminal();
// The ueberzugpp output the environment suggests: kitty, wayland, x11 or "".
std::string backendOutput();

class imageOverlayManager {
 public:
  explicit imageOverlayManager(std::string identifier = "duet-preview");
  ~imageOverlayManager();
  imageOverlayManager(const imageOverlayManager&) = delete;
  imageOverlayManager& operator=(const imageOverlayManager&) = delete;

  core::Status show(const std::string& path, overlayRect r);
  void hide();
  void stop();
  // The screen was cleared: a picture drawn by kitty went with it.
  void screenCleared();

  pid_t pid = -1;  // the running image-layer process
  core::UniqueFd stdinFd;
  bool running = false;
  std::string identifier;
  bool visible = false;
  std::string backend;  // "kitty", "ueberzugpp", "ueberzug" or ""
  std::vector<std::string> backends;
  std::string lastPath;
  overlayRect lastRect;

  // Where kitty escapes go: the terminal, between frames.
  std::function<void(std::string)> write;

 private:
  bool canUseKitty();
  core::Status showWithKitty(const std::string& path, overlayRect r);
  void clearKitty();
  const std::vector<std::string>& backendList();
  core::Status ensureStarted();
  core::Status startBackend(const std::string& output);
  core::Status startLegacyBackend();
  core::Status startProcess(const std::vector<std::string>& argv, const std::string& name);
  core::Status probe();
  core::Status send(const std::string& line);
  core::Status sendAdd(const std::string& path, overlayRect r);
  void endProcess();
  std::string wrap(const std::string& seq) const;

  bool backendsComputed_ = false;
  // Inside tmux: -1 not asked yet, 0 passthrough refused, 1 allowed.
  int tmuxPassthrough_ = -1;
  int tmuxRow_ = 0, tmuxCol_ = 0;
};

}  // namespace ui
