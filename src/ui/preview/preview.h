#pragma once
// The preview of the active cursor entry: its messages, the state the model
// keeps for it, the bounded scheduling of its builds, and its drawing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

struct dirSizeMsg {
  std::string path;
  int64_t size = 0;
  std::optional<core::Error> err;
};

class PreviewScheduler;

class PreviewState {
 public:
  const vfs::Preview& data() const { return data_; }
  // The text shown, its size and scroll position.
  const tui::Viewport& viewport() const { return viewport_; }
  const std::string& copyPath() const { return copyPath_; }
  const std::string& remoteImageTemp() const { return remoteImageTemp_; }

  // Applies p; false when it shows another entry (or another title) than before.
  bool setData(const vfs::Preview& p);
  void setCopyPath(std::string path) { copyPath_ = std::move(path); }
  // The local copy of a remote picture now held; the previous one is deleted
  // ("" drops it).
  void setRemoteImageTemp(const std::string& path);
  // Refills the viewport's text, keeping its scroll position.
  void setContent(const std::string& text);
  void setSize(int w, int h) { viewport_.SetSize(w, h); }
  void lineUp(int n) { viewport_.LineUp(n); }
  void lineDown(int n) { viewport_.LineDown(n); }
  void gotoTop() { viewport_.GotoTop(); }
  void gotoBottom() { viewport_.GotoBottom(); }
  void setYOffset(int y) { viewport_.SetYOffset(y); }

  // Made on first use; shared with the build tasks.
  const std::shared_ptr<PreviewScheduler>& scheduler();
  // Null until the first build was asked for.
  PreviewScheduler* schedulerIfMade() const { return scheduler_.get(); }

  // The viewport at the size it is drawn at (with the plain text for text
  // selection), copied again only when its text or that size changes.
  const tui::Viewport& drawnViewport(int w, int h, bool plain, bool wrap) const;
  // The one drawnViewport gave last.
  const tui::Viewport& lastDrawn() const { return drawn_.vp; }

 private:
  vfs::Preview data_;          // the last applied preview
  tui::Viewport viewport_;
  std::string copyPath_;       // the path the info pane offers for copying
  std::string remoteImageTemp_;  // the local copy of a remote picture now shown
  std::shared_ptr<PreviewScheduler> scheduler_;
  uint64_t contentGen_ = 0;    // bumped whenever the viewport's text is refilled
  // The viewport at the size it is drawn at, kept while the text and size
  // stay: a fresh copy each frame would work out a long text's colours again.
  struct Drawn {
    tui::Viewport vp;
    uint64_t gen = 0;
    bool plain = false;  // holds PlainBody (text selection) rather than the viewport's text
    bool valid = false;
  };
  mutable Drawn drawn_;
};

// Builds run through this: a build superseded by a newer request before it
// starts is skipped, at most kMaxRunning run at once, and a superseded build's
// outside tools and highlighting are stopped. In a run of moves (a held key) a
// text is shown plain at once and coloured only when the moves pause, its top
// lines first; slow work (a directory's listing, an outside tool, a remote
// read) waits a moment longer than the moves come apart, since the next move
// would throw it away. Its times come from tui::Now, and it only says how long
// to wait: the waits are the loop's timers, which a test's runner advances.
class PreviewScheduler {
 public:
  using ns = std::chrono::nanoseconds;
  static constexpr int kMaxRunning = 2;
  // How long moves must pause before the rest of a text, below its coloured
  // top, is highlighted.
  static constexpr std::chrono::milliseconds kRestQuiet{100};
  // Requests closer together than this are a held key or a fast run of moves.
  static constexpr std::chrono::milliseconds kRunGap{250};
  // The longest slow work waits for the moves to settle.
  static constexpr std::chrono::milliseconds kMaxSettle{150};
  PreviewScheduler();
  ~PreviewScheduler();
  struct Ticket;
  // A new request; every earlier one is cancelled.
  std::shared_ptr<Ticket> Request();
  // Whether the request came in a run of moves.
  static bool InRun(const std::shared_ptr<Ticket>& t);
  // Waits for its turn. False: superseded meanwhile (nothing to build).
  bool Begin(const std::shared_ptr<Ticket>& t);
  // Before slow work in a run of moves: how long to wait for the next move
  // first, a little longer than they come apart (0: none).
  ns SettleFor(const std::shared_ptr<Ticket>& t);
  // What a build's part was: all of it, a text shown plain, its top lines
  // coloured, or their rest.
  enum class Part { Whole, Plain, Top, Rest };
  // Before colouring a text already shown: its rest waits kRestQuiet, a text
  // shown plain in a run of moves waits for them to pause.
  ns LaterWait(const std::shared_ptr<Ticket>& t);
  // took: how long the part ran, which sets the settle wait.
  void End(const std::shared_ptr<Ticket>& t, ns took, Part part);
  // Gives up the turn of a build that waits to settle, learning nothing.
  void Yield(const std::shared_ptr<Ticket>& t);
  static core::CancelToken Token(const std::shared_ptr<Ticket>& t);

  // The waits, from average build times and the average gap between moves:
  // slow work waits for the next move past the gap (while the last build is
  // still shown within about one and a half builds when builds are long), and a
  // text shown plain is coloured once no move came for a little over the gap.
  static ns SettleWait(ns avgWhole, ns avgShown, ns avgGap);
  static ns TopQuiet(ns avgGap);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A finished preview for the entry at entryPath ("" when the pane had no
// cursor entry). A build skipped because a newer one was asked for is marked
// `superseded` and never delivered.
struct previewMsg {
  std::string entryPath;
  vfs::Preview preview;
  std::string remoteImageTemp;  // a fresh local copy of a remote picture, or ""
  bool superseded = false;
  // Set when the preview is Unfinished: builds the finished one, to be run once
  // this one is shown and the ticket's later wait is over (it arrives as a
  // superseded message when a newer request came first).
  std::function<previewMsg()> finish;
  std::shared_ptr<PreviewScheduler::Ticket> ticket;
};

// A build to run once `delay` is over (on the interface's clock), unless a
// newer request came meanwhile.
struct previewWaitMsg {
  std::shared_ptr<PreviewScheduler::Ticket> ticket;
  std::chrono::milliseconds delay{0};
  std::function<previewMsg()> build;
};



// The preview of a file of a remote pane, read through its connection.
previewMsg buildRemotePreview(const std::shared_ptr<remote::SSHClient>& client, const vfs::Entry& e,
                              int64_t maxBytes);

// A file's own bytes as plain text (the builder's rule, for remote files too).
using vfs::hasControls;
using vfs::visibleControls;

// The kind icon of the title bar (the same glyphs in every icon mode).
std::string_view previewKindIcon(vfs::PreviewKind kind);

// Splits each line of SGR text into lines of at most `width` cells; the
// escapes stay with the characters they precede.
std::string wrapAnsi(std::string_view text, int width);

// "press Space" until a size is known.
std::string metaSize(const vfs::Metadata& md);

tui::Block renderMetadata(int w, bool nerd, const vfs::Metadata& md, const Styles& s);
tui::Block renderPreviewContent(const tui::Viewport& vp, int w, int B, const Styles& s);
// A viewport of another size than the text area is drawn through a resized copy.
tui::Block renderPreviewPane(const tui::Viewport& vp, int width, int height, bool nerd, const vfs::Preview& p,
                             const config::Config& cfg, const Styles& s);
// The text area's size inside a preview pane of width x height.
std::pair<int, int> previewTextSize(int width, int height, const vfs::Preview& p, const config::Config& cfg);

}  // namespace ui
