/*
 * Carries out a sync plan between two sides. Applier makes directories and clears type changes in
 * plan order on the calling thread, copies files and links on up to four threads, sets directory
 * times afterwards, and performs deletions last. One mutex guards the progress snapshot, the
 * result counts and the callback, so every update and report happens under it. Each copy takes its
 * route from whichever side has a local path, and goes through a temporary directory on this
 * machine when neither does.
 */
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "core/format.h"
#include "core/path.h"
#include "core/timefmt.h"
#include "fs/copy.h"
#include "fs/sync/sync.h"

namespace vfs::sync {

using core::Fail;
using core::SyncType;

namespace {

class Applier {
 public:
  Applier(core::SyncSide& l, core::SyncSide& r, const Plan& p, const core::CancelToken& ctx,
          const ProgressCallback& cb)
      : L_(l), R_(r), plan_(p), ctx_(ctx), cb_(cb) {
    // Totals come from the plan up front, so every report carries the full file and byte counts
    // from the first one on.
    const TransferStats t = p.Totals();
    prog_.FilesTotal = t.FilesTotal;
    prog_.BytesTotal = t.BytesTotal;
    prog_.Stage = "sync";
  }

  core::Result<ApplyResult> run() {
    // A forced first report lets the callback see the totals before any work starts.
    report(true);
    // Directories and what a change of type removes go first, in walk order
    // (parents before children); then the files and links, several at once.
    std::vector<const Action*> dirs, files;
    for (const Action& a : plan_.Actions) {
      // Deletions wait until every copy has finished; they run in the loop at the end.
      if (a.act == Act::Delete) continue;
      if (auto c = ctx_.Check(); !c) return Fail(c.error());
      // An entry whose type changed is removed on the target first, so MakeDir or the copy never
      // meets an entry of the old kind.
      if (a.act == Act::Replace && a.TypeChange) {
        if (auto s = target(a).Remove(a.Rel, ctx_); !s) return Fail(s.error());
      }
      if (a.Entry.Type == SyncType::Dir) {
        // Parents precede children in the plan, so each directory exists before any file inside it
        // is copied. Directories count toward res_.Files.
        if (auto s = target(a).MakeDir(a.Rel); !s) return Fail(s.error());
        std::lock_guard lk(mu_);
        res_.Files++;
        dirs.push_back(&a);
      } else if (a.Entry.Type != SyncType::Other) {
        // Entries of type Other are neither made nor counted.
        files.push_back(&a);
      }
    }
    if (auto s = parallel(files); !s) return Fail(s.error());
    // Directory times last: writing inside a directory changes its time.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      (void)target(**it).SetTime((*it)->Rel, (*it)->Entry.ModTime);
    // For a Delete the from side is the side that loses the entry, whereas for copies it is the
    // source.
    for (const Action& a : plan_.Actions) {
      if (a.act != Act::Delete) continue;
      if (auto c = ctx_.Check(); !c) return Fail(c.error());
      if (auto s = side(a.from).Remove(a.Rel, ctx_); !s) return Fail(s.error());
      std::lock_guard lk(mu_);
      prog_.CurrentPath = a.Rel;
      res_.Deleted++;
      report(true);
    }
    std::lock_guard lk(mu_);
    report(true);
    return res_;
  }

 private:
  // Copies on a few workers; the first failure (or a cancel) stops them all.
  core::Status parallel(const std::vector<const Action*>& todo) {
    // Each worker claims the next unclaimed action with fetch_add, so no action is copied twice.
    std::atomic<size_t> next{0};
    std::optional<core::Error> err;
    std::atomic<bool> failed{false};
    auto work = [&] {
      // The failed flag is read only before the next claim, so copies already under way still
      // finish after a failure.
      while (!failed) {
        size_t k = next.fetch_add(1);
        if (k >= todo.size()) return;
        core::Status s = ctx_.Check();
        if (s) s = one(*todo[k]);
        if (!s) {
          std::lock_guard lk(mu_);
          if (!err) err = s.error();
          failed = true;
        }
      }
    };
    {
      std::vector<std::jthread> pool;
      for (size_t t = 1; t < std::min<size_t>(kWorkers, todo.size()); t++) pool.emplace_back(work);
      // The pool's jthreads are joined when this scope ends, so err is read only after every
      // worker has stopped.
      work();
    }
    if (err) return Fail(*err);
    return {};
  }

  core::SyncSide& side(Side s) { return s == Side::Left ? L_ : R_; }
  core::SyncSide& source(const Action& a) { return side(a.from); }
  // The target is always the side opposite a.from.
  core::SyncSide& target(const Action& a) { return side(a.from == Side::Left ? Side::Right : Side::Left); }

  // Called with mu_ held.
  void report(bool force) {
    if (!cb_) return;
    const int64_t now = core::MonotonicMillis();
    // Unforced reports within 75 ms of the last one are dropped. last_ starts at -1000, so the
    // first unforced call always passes.
    if (!force && now - last_ < 75) return;
    last_ = now;
    cb_(prog_);
  }

  // A link is recreated from its target text. A file is copied and then given the source's
  // modification time.
  core::Status one(const Action& a) {
    core::SyncSide& dst = target(a);
    if (a.Entry.Type == SyncType::Link) {
      if (auto s = dst.MakeLink(a.Rel, a.Entry.LinkTarget); !s) return s;
    } else {
      if (auto s = copyFile(source(a), dst, a.Rel); !s) return s;
      if (auto s = dst.SetTime(a.Rel, a.Entry.ModTime); !s) return s;
    }
    std::lock_guard lk(mu_);
    prog_.CurrentPath = a.Rel;
    res_.Files++;
    prog_.FilesDone++;
    report(true);
    return {};
  }

  core::Status copyFile(core::SyncSide& src, core::SyncSide& dst, const std::string& rel) {
    auto onBytes = [this](int64_t n) {
      std::lock_guard lk(mu_);
      prog_.BytesDone += n;
      report(false);
    };
    // A local destination lets the source fetch straight into it. Failing that, a local source
    // lets the destination pull from it.
    if (std::string d = dst.LocalPath(rel); !d.empty()) return src.GetFile(rel, d, ctx_, onBytes);
    if (std::string s = src.LocalPath(rel); !s.empty()) return dst.PutFile(s, rel, ctx_, onBytes);
    // Host to host: through a private temporary copy on this machine.
    const char* t = getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, which is why dir.data() is passed.
    std::string dir = core::path::Join((t && *t) ? t : "/tmp", "duet-sync-XXXXXX");
    if (!mkdtemp(dir.data())) return Fail(core::OsError("mkdtemp", dir, errno));
    PendingTemp pending(dir);
    const std::string tmp = core::path::Join(dir, core::path::Base(rel));
    // The fetch runs without a byte callback, so BytesDone counts each byte once, during the
    // upload.
    auto st = src.GetFile(rel, tmp, ctx_, {});
    if (st) st = dst.PutFile(tmp, rel, ctx_, onBytes);
    // The temporary directory is removed whether or not the transfer succeeded.
    removeAll(dir, true);
    return st;
  }

  core::SyncSide& L_;
  core::SyncSide& R_;
  const Plan& plan_;
  const core::CancelToken& ctx_;
  const ProgressCallback& cb_;
  static constexpr size_t kWorkers = 4;
  std::mutex mu_;  // guards prog_, res_ and the callback
  CopyProgress prog_;
  ApplyResult res_;
  int64_t last_ = -1000;
};

}  // namespace

core::Result<ApplyResult> ApplyPlan(core::SyncSide& left, core::SyncSide& right, const Plan& plan,
                                    const core::CancelToken& ctx, const ProgressCallback& progress) {
  return Applier(left, right, plan, ctx, progress).run();
}

}  // namespace vfs::sync
