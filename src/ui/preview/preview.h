#pragma once
// The preview of the active cursor entry: its messages, the state the model
// keeps for it, the bounded scheduling of its builds, and its drawing.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"
#include "fs/preview.h"
#include "tui/cell.h"
#include "tui/viewport.h"
#include "ui/draw/styles.h"

namespace remote {
class SSHClient;
}

namespace ui {

// A finished preview for the entry at entryPath ("" when the pane had no
// cursor entry). A build skipped because a newer one was asked for arrives
// with `superseded` set and is ignored.
struct previewMsg {
  std::string entryPath;
  vfs::Preview preview;
  std::string remoteImageTemp;  // a fresh local copy of a remote picture, or ""
  bool superseded = false;
};

struct dirSizeMsg {
  std::string path;
  int64_t size = 0;
  std::optional<core::Error> err;
};

class PreviewScheduler;

struct PreviewState {
  vfs::Preview data;          // the last applied preview
  tui::Viewport viewport;     // the text shown, its size and scroll position
  std::string copyPath;       // the path the info pane offers for copying
  std::string remoteImageTemp;  // the local copy of a remote picture now shown
  std::shared_ptr<PreviewScheduler> scheduler;  // shared with the build tasks
  int lastCaretCol = 0;       // where the caret stood when it was last turned off
};

// Builds run through this: a build superseded by a newer request before it
// starts is skipped, at most kMaxRunning run at once, a superseded build's
// outside tools are stopped, and while requests come faster than builds end
// the next one waits a moment (half a build) for the keys to settle.
class PreviewScheduler {
 public:
  static constexpr int kMaxRunning = 2;
  PreviewScheduler();
  ~PreviewScheduler();
  struct Ticket;
  // A new request; every earlier one is cancelled.
  std::shared_ptr<Ticket> Request();
  // Waits for its turn. False: superseded meanwhile (nothing to build).
  bool Begin(const std::shared_ptr<Ticket>& t);
  void End(const std::shared_ptr<Ticket>& t, std::chrono::nanoseconds took);
  static core::CancelToken Token(const std::shared_ptr<Ticket>& t);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The preview of a file of a remote pane, read through its connection.
previewMsg buildRemotePreview(const std::shared_ptr<remote::SSHClient>& client, const vfs::Entry& e,
                              int64_t maxBytes);

// Makes a file's own bytes plain text: escape and other control characters
// (C0 but tab and line feed, DEL, C1) become visible placeholders, and
// invalid UTF-8 becomes U+FFFD.
std::string visibleControls(std::string_view text);
bool hasControls(std::string_view text);

// The kind icon of the title bar (the same glyphs in every icon mode).
std::string_view previewKindIcon(std::string_view kind);

// "press Space" until a size is known.
std::string metaSize(const vfs::Metadata& md);

tui::Block renderMetadata(int w, bool nerd, const vfs::Metadata& md, const Styles& s);
tui::Block renderPreviewContent(const tui::Viewport& vp, int w, int B, const Styles& s);
// viewport: a drawing copy whose size is set here.
tui::Block renderPreviewPane(tui::Viewport vp, int width, int height, bool nerd, const vfs::Preview& p,
                             const config::Config& cfg, const Styles& s);
tui::Block renderSelectionPane(tui::Viewport vp, int width, int height, const vfs::Preview& p, const Styles& s);

// Rows of the info pane from its top border to the metadata's path line, or
// -1 when metadata is not shown (for a click on the path).
int previewPathLineRow(int width, const vfs::Preview& p, const config::Config& cfg);

}  // namespace ui
