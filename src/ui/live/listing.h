#pragma once
// Pane listings on a worker: while one runs the pane keeps its rows and
// shows a counter, the rest of the interface answers keys, Esc puts the pane
// back where it was, and a newer listing of the same pane supersedes it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "fs/scan.h"
#include "ui/msg.h"
#include "ui/panes/pane.h"

namespace ui {

class Model;

// What a listing's starter does once the rows are in the pane (ok) or the
// listing failed (the error; the pane keeps its rows).
using ListingDone = std::function<Cmd(Model&, BrowserPane&, const core::Status&)>;

// The usual ending of a move: failPrefix and the error's text as the
// status, or okStatus (kept as it was when empty); then the preview. first,
// when given, runs before that either way.
ListingDone statusWhenListed(std::string okStatus, std::string failPrefix = "",
                             std::function<void(Model&, BrowserPane&, const core::Status&)> first = {});
// A reload the user did not ask for: a failure is only logged (the status
// stays), and the active pane's preview follows the new rows. after, when
// given, runs on the pane once its rows are in.
ListingDone quietReload(std::function<void(Model&, BrowserPane&)> after = {});

// Shared between the loop and the listing's workers.
struct listingShared {
  core::CancelSource stop;
  vfs::ListControl ctl;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  listingShared() { ctl.cancel = stop.Token(); }
  void Finish() {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
  // True when the listing ended within d.
  bool WaitDone(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, d, [&] { return done; });
  }
};

struct PaneLoad {
  uint64_t seq = 0;  // 0: nothing is being listed
  std::string path;
  std::string preserve;
  bool remote = false;
  int cursor = 0, offset = 0;  // where the starter put the cursor
  std::shared_ptr<listingShared> shared;
  std::optional<BrowserPane> before;  // what Esc puts back
  ListingDone done;
  bool slow = false;         // the counter is shown
  bool showingHead = false;  // the rows drawn are the first ones read, unsorted
  std::optional<PaneID> joined;  // the other pane lists the same directory for both
  std::chrono::steady_clock::time_point started;
};

// Temporary trees (opened archives) removed on workers: leaving an archive
// of many files must not stall the screen. Quitting finishes them, so none
// outlives the program.
class TreeRemovals {
 public:
  // The command that removes dir on a worker.
  Cmd Remove(std::string dir);
  // Removes here what no worker has started on, and waits for the rest.
  void Finish();
  // A test's hook, run on the worker before a tree is removed.
  std::function<void(const std::string& dir)> gate;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> waiting;
    int running = 0;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

struct ListingState {
  static constexpr std::chrono::milliseconds kSlowAfter{40};
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr size_t kHeadRows = 1000;
  PaneLoad left, right;
  uint64_t nextSeq = 0;
  bool ticking = false;
  std::vector<Cmd> queued;  // workers to start when the update ends
  TreeRemovals removals;
  // The extracted tree goes on a worker once the update ends.
  void RemoveTree(std::string dir) { queued.push_back(removals.Remove(std::move(dir))); }
  // A test's hook, run on the worker before the directory is read.
  std::function<void(const std::string& path)> gate;

  PaneLoad& of(PaneID id) { return id == PaneID::Left ? left : right; }
  const PaneLoad& of(PaneID id) const { return id == PaneID::Left ? left : right; }
};

}  // namespace ui
