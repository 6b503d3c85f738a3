// Shown local directories stay current: watched with the file system's
// change notices, looked at on a short tick, reloaded once quiet.
#include "ui/live/live.h"

#include <algorithm>

#include "core/log.h"
#include "fs/watch.h"
#include "ui/model.h"

namespace ui {

namespace {

// The local directory a pane shows, or "" for the host list and remote panes.
std::string watchedDir(const BrowserPane& p) {
  if (p.InRemote() || p.Path.empty() || p.Path == "ssh://") return "";
  return p.Path;
}

// The row whose name is exactly name (case matters here: both "A" and "a"
// may be listed), or -1.
int findName(const EntryList& entries, std::string_view name) {
  for (int i = 0; i < entries.size(); ++i)
    if (entries.Name(i) == name) return i;
  return -1;
}

}  // namespace

void LiveState::watch(const std::string (&want)[kSlots]) {
  for (int i = 0; i < kSlots; ++i) {
    Watched& w = slots_[i];
    if (w.dir == want[i]) continue;
    if (!watcher_) watcher_ = std::make_shared<vfs::DirWatcher>(maxWatches_);
    if (!w.dir.empty()) watcher_->Remove(w.dir);
    w = Watched{};
    if (want[i].empty()) continue;
    if (auto st = watcher_->Add(want[i]); !st) {
      // The directory stays shown, just not refreshed by itself. The same
      // path is not asked for again until the slot moves elsewhere.
      if (vfs::DirWatcher::LimitReached(st.error()) && !limitLogged_) {
        limitLogged_ = true;
        core::Log("[REFRESH] watch limit reached, %s is not refreshed by itself: %v", want[i], st.error());
      }
      w.dir = want[i];
      w.lastReload = kUnwatched;
      continue;
    }
    w.dir = want[i];
  }
}

bool LiveState::startWaiting(int* fd) {
  if (ticking_ || waiting_ || !watcher_ || watcher_->Count() == 0) return false;
  waiting_ = true;
  *fd = watcher_->Fd();
  return true;
}

bool LiveState::woken() {
  // The change itself is read on the tick, as one that came between ticks would be.
  waiting_ = false;
  if (ticking_) return false;
  ticking_ = true;
  return true;
}

bool LiveState::tickOnce(const bool (&loading)[2], bool (&due)[kSlots]) {
  for (bool& d : due) d = false;
  ticking_ = false;
  if (!watcher_) return false;
  const uint64_t now = ++tick_;
  for (const std::string& dir : watcher_->Changed()) {
    for (Watched& w : slots_) {
      if (w.dir != dir || w.lastReload == kUnwatched) continue;
      if (!w.pending) w.firstChange = now;
      w.pending = true;
      w.lastChange = now;
    }
  }
  for (int i = 0; i < kSlots; ++i) {
    Watched& w = slots_[i];
    if (!w.pending || (i < 2 && loading[i])) continue;
    bool quiet = w.lastChange < now;
    bool overdue = now - w.firstChange >= kForceTicks;
    if (!(quiet || overdue) || (w.lastReload && now - w.lastReload < kGapTicks)) continue;
    w.pending = false;
    w.lastReload = now;
    due[i] = true;
  }
  bool busy = false;
  for (const Watched& w : slots_)
    busy = busy || w.pending || (w.lastReload && w.lastReload != kUnwatched && now - w.lastReload < kGapTicks);
  ticking_ = busy;
  return busy;
}

Cmd Model::syncWatches() {
  std::string want[LiveState::kSlots] = {watchedDir(panes.left), watchedDir(panes.right), ""};
  // The info pane lists the directory under the active cursor.
  if (infoMode()) {
    const BrowserPane& a = activePane();
    if (auto e = a.Selected(); e && e->IsDir && !e->IsParent && !a.InRemote() && !e->IsRemote) want[2] = e->Path;
  }
  live.watch(want);
  int fd = -1;
  if (!live.startWaiting(&fd)) return Cmd();
  return Cmd::Readable(fd, [] { return Msg(liveTickMsg{.woken = true}); });
}

namespace {
Cmd liveTick() {
  return Cmd::Tick(LiveState::kTick, [] { return Msg(liveTickMsg{}); });
}
}  // namespace

Cmd Model::handleLiveTick(const liveTickMsg& msg) {
  if (msg.woken) return live.woken() ? liveTick() : Cmd();
  const bool loading[2] = {paneLoading(PaneID::Left), paneLoading(PaneID::Right)};
  bool due[LiveState::kSlots];
  // Ticks go on while a change waits or a reload is too recent for the next
  // one; after that syncWatches waits on the descriptor again.
  Cmd next = live.tickOnce(loading, due) ? liveTick() : Cmd();
  if (due[0]) autoReloadPane(panes.left);
  if (due[1]) autoReloadPane(panes.right);
  return Cmd::Batch({due[2] ? loadPreviewCmd() : Cmd(), std::move(next)});
}

void Model::autoReloadPane(BrowserPane& p) {
  const std::string name = selectedName(p);
  const int row = p.Cursor - p.Offset;  // where the cursor is drawn, kept
  const int oldCursor = p.Cursor;
  core::Log("[REFRESH] changed on disk: pane=%s path=%s", paneName(p.ID), p.Path);
  // The cursor is placed here rather than by name in the listing: a name
  // that is gone leaves the cursor at its index, on the next entry.
  listPane(p.ID, "", [name, row, oldCursor](Model& m, BrowserPane& p, const core::Status& st) -> Cmd {
    if (!st) return Cmd();  // logged there; the old listing stays
    m.live.countAutoReload();
    if (p.Entries.empty()) return Cmd();
    int idx = name.empty() ? -1 : findName(p.Entries, name);
    p.Cursor = idx >= 0 ? idx : std::clamp(oldCursor, 0, p.Count() - 1);
    p.Offset = std::max(p.Cursor - row, 0);
    p.EnsureVisible(m.bodyHeight());
    return p.ID == m.panes.active ? m.loadPreviewCmd() : Cmd();
  });
}

}  // namespace ui
