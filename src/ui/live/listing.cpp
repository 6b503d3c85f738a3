// Pane listings on a worker. The rows arrive as one message and are applied
// the way a reload on the loop would apply them; what the starter does next
// (status, cursor, preview) runs then, and only then.
#include "ui/live/listing.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "fs/copy.h"
#include "remote/remote.h"
#include "ui/model.h"

namespace ui {

namespace {

// An empty path is skipped, so an unset TempDir never reaches removeAll.
void removeTree(const std::string& dir) {
  if (dir.empty()) return;
  // Any depth an archive may hold; failures are ignored by design.
  (void)vfs::removeAll(dir, true);
}

// Removes the first matching name and reports whether it was there. The worker in Remove and
// Finish both call it, so a tree is removed by exactly one of them.
bool takeWaiting(std::vector<std::string>& waiting, const std::string& dir) {
  auto it = std::find(waiting.begin(), waiting.end(), dir);
  if (it == waiting.end()) return false;
  waiting.erase(it);
  return true;
}

// 1234567 -> "1,234,567"
std::string groupDigits(size_t n) {
  // Trace for 1234567: d is "1234567", size 7. A comma goes before index 1, where 6 % 3 == 0, and
  // before index 4, where 3 % 3 == 0. Numbers under 1000 get no comma.
  std::string d = std::to_string(n), out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// The names the engine gives what it is writing beside its final place (vfs::tempSibling).
constexpr std::string_view kJobTempPrefix = ".duet-tmp-";

// True at the first name with the job temp prefix; an empty listing gives false.
bool hasJobTemps(const vfs::Listing& l) {
  for (size_t i = 0; i < l.size(); ++i)
    if (l.Name(i).starts_with(kJobTempPrefix)) return true;
  return false;
}

// Copies every entry except job temps, keeping their order, into a plain vector.
std::vector<vfs::Entry> withoutJobTemps(const vfs::Listing& l) {
  std::vector<vfs::Entry> out;
  out.reserve(l.size());
  for (size_t i = 0; i < l.size(); ++i)
    if (!l.Name(i).starts_with(kJobTempPrefix)) out.push_back(l.At(i));
  return out;
}

// Mounts are matched by their TempDir string alone.
bool hasMount(const BrowserPane& p, const ArchiveMount& m) {
  for (const auto& am : p.Archive)
    if (am.TempDir == m.TempDir) return true;
  return false;
}

}  // namespace

// The name joins the waiting list before the command exists, so Finish finds it even if the worker
// never starts. An empty dir queues nothing and returns an empty Cmd.
Cmd TreeRemovals::Remove(std::string dir) {
  if (dir.empty()) return Cmd();
  {
    std::lock_guard lk(st_->mu);
    st_->waiting.push_back(dir);
  }
  return Cmd::FuncMaybe([st = st_, dir, gate = gate]() -> std::optional<Msg> {
    // The gate, when set, runs before the waiting list is checked, with the directory about to be
    // removed.
    if (gate) gate(dir);
    {
      std::lock_guard lk(st->mu);
      if (!takeWaiting(st->waiting, dir)) return std::nullopt;  // quitting removed it already
      // Counting the running removal makes Finish wait for this tree, which it can no longer see
      // in the list.
      st->running++;
    }
    removeTree(dir);
    std::lock_guard lk(st->mu);
    st->running--;
    // Every waiter is woken; Finish re-checks whether running has reached zero.
    st->cv.notify_all();
    return std::nullopt;
  });
}

// Finish takes the whole waiting list under the lock and removes those trees on the calling
// thread. It then blocks until every worker already removing a tree is done. Workers that start
// later find their name gone and return.
void TreeRemovals::Finish() {
  std::vector<std::string> left;
  {
    std::lock_guard lk(st_->mu);
    left.swap(st_->waiting);
  }
  for (const auto& d : left) removeTree(d);
  std::unique_lock lk(st_->mu);
  st_->cv.wait(lk, [&] { return st_->running == 0; });
}

// The returned callback runs first on every outcome. A failure sets the status to failPrefix plus
// the error and loads no preview. Success sets okStatus unless it is empty, then reloads the
// preview.
ListingDone statusWhenListed(std::string okStatus, std::string failPrefix,
                             std::function<void(Model&, BrowserPane&, const core::Status&)> first) {
  return [okStatus = std::move(okStatus), failPrefix = std::move(failPrefix), first = std::move(first)](
             Model& m, BrowserPane& p, const core::Status& st) -> Cmd {
    if (first) first(m, p, st);
    if (!st) {
      m.status = failPrefix + st.error().Message();
      return Cmd();
    }
    if (!okStatus.empty()) m.status = okStatus;
    return m.loadPreviewCmd();
  };
}

ListingDone quietReload(std::function<void(Model&, BrowserPane&)> after) {
  // A failed reload is only logged, and the status is left alone. after runs only on success, and
  // only the active pane reloads the preview.
  return [after = std::move(after)](Model& m, BrowserPane& p, const core::Status& st) -> Cmd {
    if (!st) {
      core::Log("[REFRESH] pane=%s path=%s err=%v", paneName(p.ID), p.Path, st.error());
      return Cmd();
    }
    if (after) after(m, p);
    return p.ID == m.panes.active ? m.loadPreviewCmd() : Cmd();
  };
}

// An archive tree is removed only when neither pane still has a mount with the same TempDir. A
// remote client is closed only when no remote mount in either pane holds the same client pointer;
// its host is marked disconnected first.
void Model::releaseMounts(const std::vector<ArchiveMount>& archives, const std::vector<RemoteMount>& remotes) {
  for (const auto& m : archives)
    if (!hasMount(panes.left, m) && !hasMount(panes.right, m)) listing.RemoveTree(m.TempDir);
  for (const auto& m : remotes) {
    if (!m.Client) continue;
    bool used = false;
    for (const BrowserPane* p : {&panes.left, &panes.right})
      for (const auto& rm : p->Remote) used = used || rm.Client == m.Client;
    if (used) continue;
    if (ssh) ssh->SetConnected(m.HostName, false);
    (void)m.Client->Close();
  }
}

// A listing already running for this pane is stopped, but its saved before is kept. Repeated moves
// therefore still cancel back to what was shown before the first. Otherwise the caller's before,
// or a copy of the pane, is saved.
void Model::listPane(const PaneID& id, std::string preserve, ListingDone done, std::optional<BrowserPane> before) {
  BrowserPane& p = paneByID(id);
  PaneLoad& L = listing.of(id);
  std::optional<BrowserPane> keep;
  if (L.seq != 0) {
    core::Log("[PANEL] listing superseded: id=%s path=%s", paneName(id), L.path);
    keep = std::move(L.before);  // Esc goes back to what was shown before either
    stopListing(id);
  } else {
    keep = before ? std::move(before) : std::optional<BrowserPane>(p);
  }
  PaneLoad& N = listing.of(id);
  N = PaneLoad{};
  // A nonzero seq marks a running listing. Result messages carry it, so results of a stopped or
  // replaced listing are dropped.
  N.seq = ++listing.nextSeq;
  N.path = p.Path;
  N.preserve = std::move(preserve);
  N.remote = p.InRemote();
  N.cursor = p.Cursor;
  N.offset = p.Offset;
  N.before = std::move(keep);
  N.done = std::move(done);
  N.started = std::chrono::steady_clock::now();
  // Both panes showing one directory read it once.
  const PaneLoad& O = listing.of(otherPane(id));
  // A local listing joins the other pane's when that pane reads the same path locally and is not
  // itself joined. It shares its state and slow flag and starts no worker of its own.
  if (!N.remote && O.seq != 0 && !O.remote && !O.joined && O.path == N.path) {
    N.joined = otherPane(id);
    N.shared = O.shared;
    N.slow = O.slow;
    return;
  }
  N.shared = std::make_shared<listingShared>();
  startListingWorker(id);
}

// Everything the worker needs is copied into the lambdas, because they run off the loop. The read
// and the slow timer go into listing.queued and start only when takeListingCmds hands them out.
void Model::startListingWorker(const PaneID& id) {
  PaneLoad& L = listing.of(id);
  const BrowserPane& p = paneByID(id);
  auto sh = L.shared;
  const uint64_t seq = L.seq;
  const std::string path = L.path;
  const auto gate = listing.gate;
  const bool hidden = cfg.Browser.ShowHidden;
  Cmd work;
  const bool dirsFirst = cfg.Browser.DirsFirst, reverse = cfg.Browser.Sort.Reverse;
  const std::string sortBy = cfg.Browser.Sort.By;
  if (L.remote) {
    // With no current client the read fails with a not-connected error instead of touching a null
    // pointer.
    std::shared_ptr<remote::SSHClient> client = p.CurrentRemote() ? p.CurrentRemote()->Client : nullptr;
    work = Cmd::Func([id, seq, path, sh, gate, client, hidden, dirsFirst, sortBy, reverse]() -> Msg {
      if (gate) gate(path);
      auto rows = std::make_shared<ListedRows>();
      rows->remote = true;
      auto files = client ? client->ReadDir(path)
                          : core::Result<std::vector<remote::FileInfo>>(core::Fail(core::NotConnected()));
      if (!files) {
        rows->err = files.error();
      } else {
        rows->entries = remoteDirToEntries(path, *files);
        arrangeRemoteEntries(rows->entries, hidden, dirsFirst, sortBy, reverse);
        // Remote reads report their count only once the whole directory is in; local reads update
        // it through the ctl pointer.
        sh->ctl.read.store(rows->entries.size(), std::memory_order_relaxed);
      }
      sh->Finish();
      return paneListedMsg{id, seq, std::move(rows)};
    });
  } else {
    // Files a running job is still writing are not the user's yet.
    const bool hideTemps = hidden && (jobs.copy.job || jobs.archive.job);
    work = Cmd::Func([id, seq, path, sh, gate, hidden, dirsFirst, reverse, sortBy, hideTemps]() -> Msg {
      if (gate) gate(path);
      auto rows = std::make_shared<ListedRows>();
      auto l = vfs::ListDirCompact(path, hidden, dirsFirst, sortBy, reverse, &sh->ctl);
      // There are three outcomes: an error, a vector with job temps removed, or the listing shared
      // as read.
      if (!l)
        rows->err = l.error();
      else if (hideTemps && hasJobTemps(*l))
        rows->entries = withoutJobTemps(*l);
      else
        rows->listing = std::make_shared<const vfs::Listing>(std::move(*l));
      sh->Finish();
      return paneListedMsg{id, seq, std::move(rows)};
    });
  }
  const bool local = !L.remote;
  // This timer waits up to kSlowAfter for the read. If the read finishes in time, the message
  // carries seq 0, which handleListingSlow ignores. Otherwise a local read also sends the first
  // kHeadRows rows.
  Cmd slow = Cmd::Func([id, seq, path, sh, local, hidden]() -> Msg {
    if (sh->WaitDone(ListingState::kSlowAfter)) return listingSlowMsg{id, 0, nullptr};
    std::shared_ptr<const vfs::Listing> head;
    if (local)
      if (auto h = vfs::ListDirHead(path, hidden, ListingState::kHeadRows); h)
        head = std::make_shared<const vfs::Listing>(std::move(*h));
    return listingSlowMsg{id, seq, std::move(head)};
  });
  listing.queued.push_back(Cmd::Batch({std::move(work), std::move(slow)}));
}

// If the other pane joined this read, it gets a fresh worker instead, since cancelling would stop
// its rows too. A pane that is itself joined cancels nothing, because the read belongs to the
// other pane.
void Model::stopListing(const PaneID& id) {
  PaneLoad& L = listing.of(id);
  if (L.seq == 0) return;
  PaneLoad& O = listing.of(otherPane(id));
  if (O.seq != 0 && O.joined == id) {
    // The other pane waited for this worker: it gets its own.
    O.joined.reset();
    O.shared = std::make_shared<listingShared>();
    startListingWorker(otherPane(id));
  } else if (!L.joined && L.shared) {
    L.shared->stop.Cancel();
  }
  L = PaneLoad{};
}

// The active pane is tried first, and only one listing is cancelled per call. The pane is restored
// to its saved state, and the mounts the new state had opened are released.
bool Model::cancelListing() {
  for (const PaneID& id : {panes.active, otherPane(panes.active)}) {
    PaneLoad& L = listing.of(id);
    if (L.seq == 0) continue;
    std::optional<BrowserPane> before = std::move(L.before);
    const std::string path = L.path;
    stopListing(id);
    if (before) {
      BrowserPane& p = paneByID(id);
      // The mounts are copied before the pane is overwritten; releaseMounts keeps those the
      // restored state still holds.
      std::vector<ArchiveMount> archives = p.Archive;
      std::vector<RemoteMount> remotes = p.Remote;
      p = std::move(*before);
      releaseMounts(archives, remotes);  // what the move had opened goes again
    }
    core::Log("[PANEL] listing cancelled: id=%s path=%s", paneName(id), path);
    status = "Cancelled";
    return true;
  }
  return false;
}

// Used when quitting: panes are not restored and joined panes get no new worker. Only archive
// trees held by saved states are released.
void Model::cancelAllListings() {
  for (PaneID id : {PaneID::Left, PaneID::Right}) {
    PaneLoad& L = listing.of(id);
    if (L.seq == 0) continue;
    // Archive trees only the put-back pane still held go with the rest.
    if (L.before) releaseMounts(L.before->Archive, {});
    if (L.shared) L.shared->stop.Cancel();
    L = PaneLoad{};
  }
}

Cmd Model::takeListingCmds() {
  if (listing.queued.empty()) return Cmd();
  std::vector<Cmd> q;
  // Swapping leaves the queue empty, so each command is handed out once.
  q.swap(listing.queued);
  return Cmd::Batch(std::move(q));
}

Cmd Model::handlePaneListed(const paneListedMsg& m) {
  // A pane that joined this read finishes from the same rows right after.
  if (m.seq == 0 || listing.of(m.pane).seq != m.seq || !m.rows) return Cmd();  // superseded or cancelled
  Cmd c = finishListing(m.pane, *m.rows);
  const PaneID other = otherPane(m.pane);
  if (listing.of(other).seq != 0 && listing.of(other).joined == m.pane) c = Cmd::Batch({c, finishListing(other, *m.rows)});
  return c;
}

Cmd Model::finishListing(const PaneID& id, ListedRows& rows) {
  // The slot is emptied before done runs, so done may start a new listing for this pane.
  PaneLoad L = std::move(listing.of(id));
  listing.of(id) = PaneLoad{};
  BrowserPane& p = paneByID(id);
  // The pane has moved elsewhere meanwhile: its rows are discarded and done is not called.
  if (p.Path != L.path) {
    core::Log("[PANEL] listing dropped: id=%s path=%s now=%s", paneName(id), L.path, p.Path);
    return Cmd();
  }
  core::Status st;
  if (rows.err) {
    core::Log(L.remote ? "[ERROR] reloadRemotePane: id=%s path=%s err=%v" : "[ERROR] reloadPane: id=%s path=%s err=%v",
              paneName(id), L.path, *rows.err);
    if (L.showingHead && L.before) {
      // The rows read so far were only a glimpse: the old listing stays.
      p.SetEntries(L.before->Entries, "");
      p.Cursor = L.cursor;
      p.Offset = L.offset;
    }
    st = core::Fail(*rows.err);
  } else {
    std::string preserve = L.preserve;
    // If the user moved off row 0 while only the head rows were shown, the entry now under the
    // cursor is kept by name. The saved cursor would point into different rows.
    if (L.showingHead && p.Cursor != 0) {
      preserve = selectedName(p);  // moved while the first rows were shown
    } else {
      p.Cursor = L.cursor;
      p.Offset = L.offset;
    }
    EntryList e = rows.remote || !rows.listing ? EntryList(rows.entries) : EntryList(rows.listing);
    const int n = e.size();
    // The preserved name is lowercased before it is passed to SetEntries.
    p.SetEntries(std::move(e), core::ToLower(preserve));
    core::Log(L.remote ? "[PANEL] reloadRemotePane: id=%s path=%s entries=%d preserve=%s"
                       : "[PANEL] reloadPane: id=%s path=%s entries=%d preserve=%s",
              paneName(id), L.path, n, preserve);
  }
  // Archive trees the pane left while this listing ran are not needed any more.
  if (L.before) releaseMounts(L.before->Archive, {});
  if (L.done) return L.done(*this, p, st);
  return Cmd();
}

Cmd Model::handleListingSlow(const listingSlowMsg& m) {
  PaneLoad& L = listing.of(m.pane);
  if (m.seq == 0 || L.seq != m.seq) return Cmd();
  L.slow = true;
  BrowserPane& p = paneByID(m.pane);
  // A directory just entered shows its first rows at once; a reload keeps
  // the sorted rows it has.
  const bool moved = !L.before || L.before->Path != L.path || p.Entries.empty();
  if (m.head && !m.head->empty() && moved && p.Path == L.path) {
    p.SetEntries(EntryList(m.head), "");
    p.Cursor = p.Offset = 0;
    L.showingHead = true;
  }
  PaneLoad& O = listing.of(otherPane(m.pane));
  if (O.seq != 0 && O.joined == m.pane) O.slow = true;
  // Only one tick chain runs at a time, however many panes turn slow.
  if (listing.ticking) return Cmd();
  listing.ticking = true;
  return Cmd::Tick(ListingState::kTick, [] { return Msg(listingTickMsg{}); });
}

Cmd Model::handleListingTick(const listingTickMsg&) {
  listing.ticking = false;
  // The tick re-arms while either pane has a slow listing running, so the loading count keeps
  // being redrawn.
  if (!(listing.left.slow && listing.left.seq) && !(listing.right.slow && listing.right.seq)) return Cmd();
  listing.ticking = true;
  return Cmd::Tick(ListingState::kTick, [] { return Msg(listingTickMsg{}); });
}

std::string Model::loadingText(const PaneID& id) const {
  const PaneLoad& L = listing.of(id);
  // The text is empty until the listing turns slow. For example, n = 1 gives "Loading… 1 entry"
  // and n = 12345 gives "Loading… 12,345 entries".
  if (L.seq == 0 || !L.slow) return "";
  const size_t n = L.shared ? L.shared->ctl.read.load(std::memory_order_relaxed) : 0;
  return "Loading… " + groupDigits(n) + (n == 1 ? " entry" : " entries");
}

}  // namespace ui
