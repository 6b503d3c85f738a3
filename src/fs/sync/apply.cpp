#include <stdlib.h>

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
    const TransferStats t = p.Totals();
    prog_.FilesTotal = t.FilesTotal;
    prog_.BytesTotal = t.BytesTotal;
    prog_.Stage = "sync";
  }

  core::Result<ApplyResult> run() {
    report(true);
    std::vector<const Action*> dirs;
    for (const Action& a : plan_.Actions) {
      if (a.act == Act::Delete) continue;
      if (auto c = ctx_.Check(); !c) return Fail(c.error());
      if (auto s = one(a); !s) return Fail(s.error());
      if (a.Entry.Type == SyncType::Dir) dirs.push_back(&a);
    }
    // Directory times last: writing inside a directory changes its time.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      (void)target(**it).SetTime((*it)->Rel, (*it)->Entry.ModTime);
    for (const Action& a : plan_.Actions) {
      if (a.act != Act::Delete) continue;
      if (auto c = ctx_.Check(); !c) return Fail(c.error());
      prog_.CurrentPath = a.Rel;
      if (auto s = side(a.from).Remove(a.Rel, ctx_); !s) return Fail(s.error());
      res_.Deleted++;
      report(true);
    }
    report(true);
    return res_;
  }

 private:
  core::SyncSide& side(Side s) { return s == Side::Left ? L_ : R_; }
  core::SyncSide& source(const Action& a) { return side(a.from); }
  core::SyncSide& target(const Action& a) { return side(a.from == Side::Left ? Side::Right : Side::Left); }

  void report(bool force) {
    if (!cb_) return;
    const int64_t now = core::MonotonicMillis();
    if (!force && now - last_ < 75) return;
    last_ = now;
    cb_(prog_);
  }

  core::Status one(const Action& a) {
    prog_.CurrentPath = a.Rel;
    core::SyncSide& dst = target(a);
    if (a.act == Act::Replace && a.TypeChange) {
      if (auto s = dst.Remove(a.Rel, ctx_); !s) return s;
    }
    switch (a.Entry.Type) {
      case SyncType::Dir:
        if (auto s = dst.MakeDir(a.Rel); !s) return s;
        res_.Files++;
        return {};
      case SyncType::Link:
        if (auto s = dst.MakeLink(a.Rel, a.Entry.LinkTarget); !s) return s;
        break;
      case SyncType::File:
        if (auto s = copyFile(source(a), dst, a.Rel); !s) return s;
        if (auto s = dst.SetTime(a.Rel, a.Entry.ModTime); !s) return s;
        break;
      case SyncType::Other:
        return {};
    }
    res_.Files++;
    prog_.FilesDone++;
    report(true);
    return {};
  }

  core::Status copyFile(core::SyncSide& src, core::SyncSide& dst, const std::string& rel) {
    auto onBytes = [this](int64_t n) {
      prog_.BytesDone += n;
      report(false);
    };
    if (std::string d = dst.LocalPath(rel); !d.empty()) return src.GetFile(rel, d, ctx_, onBytes);
    if (std::string s = src.LocalPath(rel); !s.empty()) return dst.PutFile(s, rel, ctx_, onBytes);
    // Host to host: through a private temporary copy on this machine.
    const char* t = getenv("TMPDIR");
    std::string dir = core::path::Join((t && *t) ? t : "/tmp", "duet-sync-XXXXXX");
    if (!mkdtemp(dir.data())) return Fail(core::OsError("mkdtemp", dir, errno));
    PendingTemp pending(dir);
    const std::string tmp = core::path::Join(dir, core::path::Base(rel));
    auto st = src.GetFile(rel, tmp, ctx_, {});
    if (st) st = dst.PutFile(tmp, rel, ctx_, onBytes);
    removeAll(dir, true);
    return st;
  }

  core::SyncSide& L_;
  core::SyncSide& R_;
  const Plan& plan_;
  const core::CancelToken& ctx_;
  const ProgressCallback& cb_;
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
