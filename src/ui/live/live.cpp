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

Cmd Model::syncWatches() {
  std::string want[3] = {watchedDir(panes.left), watchedDir(panes.right), ""};
  // The info pane lists the directory under the active cursor.
  if (infoMode()) {
    const BrowserPane& a = activePane();
    if (auto e = a.Selected(); e && e->IsDir && !e->IsParent && !a.InRemote() && !e->IsRemote) want[2] = e->Path;
  }
  LiveState::Watched* slots[3] = {&live.left, &live.right, &live.preview};
  for (int i = 0; i < 3; ++i) {
    LiveState::Watched& w = *slots[i];
    if (w.dir == want[i]) continue;
    if (!live.watcher) live.watcher = std::make_shared<vfs::DirWatcher>(live.maxWatches);
    if (!w.dir.empty()) live.watcher->Remove(w.dir);
    w = LiveState::Watched{};
    if (want[i].empty()) continue;
    if (auto st = live.watcher->Add(want[i]); !st) {
      // The directory stays shown, just not refreshed by itself. The same
      // path is not asked for again until the slot moves elsewhere.
      if (vfs::DirWatcher::LimitReached(st.error()) && !live.limitLogged) {
        live.limitLogged = true;
        core::Log("[REFRESH] watch limit reached, %s is not refreshed by itself: %v", want[i], st.error());
      }
      w.dir = want[i];
      w.lastReload = ~uint64_t(0);  // marks a slot without a watch
      continue;
    }
    w.dir = want[i];
  }
  if (live.ticking || live.waiting || !live.watcher || live.watcher->Count() == 0) return Cmd();
  live.waiting = true;
  return Cmd::Readable(live.watcher->Fd(), [] { return Msg(liveTickMsg{.woken = true}); });
}

namespace {
Cmd liveTick() {
  return Cmd::Tick(LiveState::kTick, [] { return Msg(liveTickMsg{}); });
}
}  // namespace

Cmd Model::handleLiveTick(const liveTickMsg& msg) {
  if (msg.woken) {
    // The change itself is read on the tick, as one that came between ticks would be.
    live.waiting = false;
    if (live.ticking) return Cmd();
    live.ticking = true;
    return liveTick();
  }
  live.ticking = false;
  if (!live.watcher) return Cmd();
  const uint64_t now = ++live.tick;
  LiveState::Watched* slots[3] = {&live.left, &live.right, &live.preview};
  for (const std::string& dir : live.watcher->Changed()) {
    for (LiveState::Watched* w : slots) {
      if (w->dir != dir || w->lastReload == ~uint64_t(0)) continue;
      if (!w->pending) w->firstChange = now;
      w->pending = true;
      w->lastChange = now;
    }
  }
  bool previewChanged = false;
  for (int i = 0; i < 3; ++i) {
    LiveState::Watched& w = *slots[i];
    if (!w.pending) continue;
    // A pane being listed gets its rows anyway; it is looked at again after.
    if (i < 2 && paneLoading(i == 0 ? PaneID::Left : PaneID::Right)) continue;
    bool quiet = w.lastChange < now;
    bool overdue = now - w.firstChange >= LiveState::kForceTicks;
    if (!(quiet || overdue) || (w.lastReload && now - w.lastReload < LiveState::kGapTicks)) continue;
    w.pending = false;
    w.lastReload = now;
    if (i == 2) {
      previewChanged = true;
      continue;
    }
    autoReloadPane(i == 0 ? panes.left : panes.right);
  }
  // Ticks go on while a change waits or a reload is too recent for the next
  // one; after that syncWatches waits on the descriptor again.
  bool busy = false;
  for (const LiveState::Watched* w : slots)
    busy = busy || w->pending || (w->lastReload && w->lastReload != ~uint64_t(0) && now - w->lastReload < LiveState::kGapTicks);
  Cmd next;
  if (busy) {
    live.ticking = true;
    next = liveTick();
  }
  return Cmd::Batch({previewChanged ? loadPreviewCmd() : Cmd(), std::move(next)});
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
    m.live.autoReloads++;
    if (p.Entries.empty()) return Cmd();
    int idx = name.empty() ? -1 : findName(p.Entries, name);
    p.Cursor = idx >= 0 ? idx : std::clamp(oldCursor, 0, p.Count() - 1);
    p.Offset = std::max(p.Cursor - row, 0);
    p.EnsureVisible(m.bodyHeight());
    return p.ID == m.panes.active ? m.loadPreviewCmd() : Cmd();
  });
}

}  // namespace ui
