#pragma once
// Keeping shown local directories current: the directories the panes (and
// the info pane's directory preview) show are watched, and a change reloads
// the pane once the directory has been quiet for a moment.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "fs/entry.h"
#include "ui/panes/pane_id.h"

namespace vfs {
class DirWatcher;
class Listing;
}  // namespace vfs

namespace ui {

// The watcher is looked at on every tick while changes come in; when all is
// quiet the loop waits on its descriptor and makes no wake-up. woken: the
// descriptor became readable (ticks start again).
struct liveTickMsg {
  bool woken = false;
};

// What a background listing read: a local listing, remote entries, or why
// it failed.
struct ListedRows {
  std::shared_ptr<const vfs::Listing> listing;
  std::vector<vfs::Entry> entries;
  bool remote = false;
  std::optional<core::Error> err;
};

// A pane's listing ended (seq tells it from listings superseded since).
struct paneListedMsg {
  PaneID pane = PaneID::Left;
  uint64_t seq = 0;
  std::shared_ptr<ListedRows> rows;
};

// A listing is still running after a moment: from now on the pane shows its
// counter, and head holds the first rows of a local directory, unsorted.
// seq 0: it ended in time, nothing to do.
struct listingSlowMsg {
  PaneID pane = PaneID::Left;
  uint64_t seq = 0;
  std::shared_ptr<const vfs::Listing> head;
};

// Redraws the counters of running listings.
struct listingTickMsg {};

struct LiveState {
  static constexpr std::chrono::milliseconds kTick{100};
  // A changed directory is reloaded on the first tick that brings no new
  // change; a directory that never goes quiet is reloaded every kForceTicks,
  // and never twice within kGapTicks.
  static constexpr uint64_t kForceTicks = 5;
  static constexpr uint64_t kGapTicks = 3;

  struct Watched {
    std::string dir;          // "" when nothing is watched for this slot
    bool pending = false;     // changed since the last reload
    uint64_t firstChange = 0;  // tick of the first change not yet reloaded
    uint64_t lastChange = 0;
    uint64_t lastReload = 0;   // 0: never
  };
  // Shared by copies of the model; used on the loop's thread only.
  std::shared_ptr<vfs::DirWatcher> watcher;
  int maxWatches = 0;  // > 0: a smaller watch limit (tests)
  Watched left, right, preview;
  uint64_t tick = 0;
  bool ticking = false;  // a tick is armed
  bool waiting = false;  // the watcher's descriptor is waited on
  bool limitLogged = false;
  int autoReloads = 0;  // panes reloaded because their directory changed
};

}  // namespace ui
