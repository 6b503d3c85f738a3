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

class LiveState {
 public:
  static constexpr std::chrono::milliseconds kTick{100};
  // A changed directory is reloaded on the first tick that brings no new
  // change; a directory that never goes quiet is reloaded every kForceTicks,
  // and never twice within kGapTicks.
  static constexpr uint64_t kForceTicks = 5;
  static constexpr uint64_t kGapTicks = 3;
  // The watched slots: each pane's directory, and the info pane's.
  static constexpr int kSlots = 3;

  // Slot i watches want[i] ("" for nothing), dropping what it watched before.
  void watch(const std::string (&want)[kSlots]);
  // Whether the loop should wait on the watcher's descriptor now (then it is
  // marked waited on and fd set).
  bool startWaiting(int* fd);
  // The descriptor became readable: whether a tick is to be armed.
  bool woken();
  // One tick's reading of the changes. due[i]: slot i is to be reloaded now;
  // loading[i]: pane slot i is being listed (it gets its rows anyway, and is
  // looked at again after). Returns whether ticks go on (a change waits or a
  // reload is too recent for the next one); the tick is then armed.
  bool tickOnce(const bool (&loading)[2], bool (&due)[kSlots]);

  int autoReloads() const { return autoReloads_; }
  void countAutoReload() { ++autoReloads_; }
  // A smaller watch limit (tests); before the first watch.
  void setMaxWatches(int n) { maxWatches_ = n; }

 private:
  struct Watched {
    std::string dir;          // "" when nothing is watched for this slot
    bool pending = false;     // changed since the last reload
    uint64_t firstChange = 0;  // tick of the first change not yet reloaded
    uint64_t lastChange = 0;
    uint64_t lastReload = 0;   // 0: never
  };
  static constexpr uint64_t kUnwatched = ~uint64_t(0);  // lastReload of a slot without a watch
  // Shared by copies of the model; used on the loop's thread only.
  std::shared_ptr<vfs::DirWatcher> watcher_;
  int maxWatches_ = 0;  // > 0: a smaller watch limit (tests)
  Watched slots_[kSlots];
  uint64_t tick_ = 0;
  bool ticking_ = false;  // a tick is armed
  bool waiting_ = false;  // the watcher's descriptor is waited on
  bool limitLogged_ = false;
  int autoReloads_ = 0;  // panes reloaded because their directory changed
};

}  // namespace ui
