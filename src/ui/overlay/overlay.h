#pragma once
// Pictures drawn over the preview area: straight to the terminal with the
// kitty graphics protocol when the terminal is kitty, else by an outside
// image-layer program (ueberzugpp, or the older ueberzug) fed JSON commands.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// What decoding found out besides the pixels.
struct PictureFacts {
  bool tooLarge = false;  // over kMaxPicturePixels: refused before decoding
};

// PNG, JPEG or GIF (its first frame). Pictures above kMaxPicturePixels or
// files above kMaxPictureFileBytes are refused before anything is decoded:
// the pixels alone take four bytes each.
constexpr int64_t kMaxPicturePixels = 24'000'000;
constexpr int64_t kMaxPictureFileBytes = 128ll << 20;
core::Result<RGBAImage> decodePicture(std::string_view bytes, PictureFacts* facts = nullptr);
core::Result<RGBAImage> decodePictureFile(const std::string& path, PictureFacts* facts = nullptr);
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
// Decodes, shrinks and encodes; `superseded` (when given) is asked between
// the steps, and a true answer ends the work with the cancellation error.
core::Result<KittyPayload> loadKittyPayload(const std::string& path, overlayRect r, PictureFacts* facts = nullptr,
                                            const std::function<bool()>& superseded = {});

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
// saved and moved, the data in 4096-byte pieces, the cursor restored. Inside
// tmux the data is sent first and placed afterwards by one passthrough that
// holds the cursor move, so tmux cannot put anything between them.
std::string kittyShowSequence(std::string_view png, overlayRect r, int w, int h, const KittyPlace& place = {});

// ---- decoding on a worker (manager.cpp) ----

// Shared by the manager and the workers: one decode at a time, and a decode
// that a newer one superseded before its turn never starts.
struct DecodeSlot {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t latest = 0;  // the request that counts
  bool busy = false;
};

struct DecodeJob {
  uint64_t gen = 0;
  std::string path;
  overlayRect rect;
  std::shared_ptr<DecodeSlot> slot;
};

struct DecodeResult {
  uint64_t gen = 0;
  std::string path;
  overlayRect rect;
  core::Result<KittyPayload> payload = core::Fail("not decoded");
  bool tooLarge = false;
  int64_t size = -1, mtimeNs = -1;  // the file as it was read
};

// Runs on a worker: waits for its turn, decodes and scales. Nothing when a
// newer request superseded it. Never throws.
std::optional<DecodeResult> runDecode(const DecodeJob& job);

// ---- the manager (manager.cpp) ----

bool isKittyTerminal();
// The ueberzugpp output the environment suggests: kitty, wayland, x11 or "".
std::string backendOutput();

class imageOverlayManager {
 public:
  using Clock = std::chrono::steady_clock;

  explicit imageOverlayManager(std::string identifier = "duet-preview");
  ~imageOverlayManager();
  imageOverlayManager(const imageOverlayManager&) = delete;
  imageOverlayManager& operator=(const imageOverlayManager&) = delete;

  // Never waits: a picture kitty needs decoded is asked for through
  // takeDecodeJob and shown by a later show once decoded(); an image-layer
  // program is started and probed without waiting for it. An error when
  // nothing can show the picture now.
  core::Status show(const std::string& path, overlayRect r);
  void hide();
  void stop();
  // At quit: the picture goes, the program ends, and nothing starts again.
  void close();
  // The screen was cleared: a picture drawn by kitty went with it (and a
  // resized tmux pane may have moved).
  void screenCleared();

  // Looks after the image-layer program without waiting: sends what its pipe
  // would not take yet, notices that it ended, read its probe, or stopped
  // reading. Called before every show.
  void poll();
  // When poll should run again although nothing else happens (a program in
  // its first moments, a restart that waits its turn).
  std::optional<std::chrono::milliseconds> nextPoll();
  // The decode show asked for, taken once.
  std::optional<DecodeJob> takeDecodeJob();
  void decoded(DecodeResult r);
  // A decode for the picture is on its way.
  bool decoding() const { return want_.has_value(); }
  // Why the picture at path cannot be shown, when that is known; the screen
  // shows it in the picture's place.
  std::optional<std::string> unshownReason(const std::string& path) const;
  // One tick at a time calls poll again: its delay when one is to be armed
  // now, nothing while one is on its way; pollTickFired when it came.
  std::optional<std::chrono::milliseconds> armPollTick();
  void pollTickFired() { pollArmed_ = false; }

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
  // The time (tests move it on).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // A program that read its probe or lived this long is taken as working.
  static constexpr std::chrono::milliseconds kStartGrace{1000};
  // Commands its pipe has not taken yet; beyond this the program is stuck.
  static constexpr size_t kMaxUnsent = 16 * 1024;
  // A program that worked and then ended is started again at most this many
  // times, the first after 1 s, each wait twice the one before.
  static constexpr int kMaxRestarts = 3;

 private:
  bool canUseKitty();
  // True when the picture was decoded for r and written; else its decode is asked for.
  bool showWithKitty(const std::string& path, overlayRect r);
  void clearKitty();
  const std::vector<std::string>& backendList();
  core::Status ensureStarted();
  core::Status startBackend(const std::string& output);
  core::Status startLegacyBackend();
  core::Status startProcess(const std::vector<std::string>& argv, const std::string& name);
  core::Status probe();
  core::Status send(const std::string& line);
  core::Status sendAdd(const std::string& path, overlayRect r);
  core::Status flushUnsent();
  // The program ended or stopped reading: what that means for the run.
  void programFailed(const std::string& why);
  void endProcess();
  void supersedeDecode();
  void refuse(const std::string& path, std::string reason);

  bool backendsComputed_ = false;
  bool closed_ = false;
  // Inside tmux: -1 not asked yet, 0 passthrough refused, 1 allowed.
  int tmuxPassthrough_ = -1;
  std::optional<std::pair<int, int>> tmuxOffset_;  // asked again after a resize

  // The image-layer program.
  std::string program_;     // "ueberzugpp" or "ueberzug" while one runs
  std::string output_;      // the ueberzugpp output it runs with
  Clock::time_point startedAt_{};
  bool proven_ = false;     // it read its probe, or lived through kStartGrace
  std::string unsent_;
  int restarts_ = 0;
  Clock::time_point restartAt_{};
  // No program can draw for the rest of the run: why (for the screen) and
  // the error show gives.
  std::optional<std::pair<std::string, std::string>> layerGone_;
  bool pollArmed_ = false;

  // kitty: the decode asked for, the last one done, and pictures it refused.
  struct Want {
    uint64_t gen = 0;
    std::string path;
    overlayRect rect;
    bool taken = false;
  };
  std::optional<Want> want_;
  struct Decoded {
    std::string path;
    overlayRect rect;
    int64_t size = -1, mtimeNs = -1;  // the file as it was decoded
    KittyPayload payload;
  };
  std::optional<Decoded> decoded_;
  std::optional<std::pair<std::string, std::string>> kittyRefused_;  // path, why
  std::optional<std::pair<std::string, std::string>> unshown_;       // path, why
  uint64_t gen_ = 0;
  std::shared_ptr<DecodeSlot> slot_ = std::make_shared<DecodeSlot>();
};

}  // namespace ui
