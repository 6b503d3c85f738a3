// The job workers.
#include "ui/jobs/workers.h"

#include <stdlib.h>

#include <cerrno>

#include "core/format.h"
#include "core/timefmt.h"
#include "core/path.h"
#include "fs/archive.h"
#include "fs/ops.h"
#include "ui/jobs/messages.h"

namespace ui {

namespace {

// A cancelled job ends with the cancellation error itself, whatever wrapped it.
core::Error endError(const core::Error& e, const core::CancelToken& ctx) {
  // A cancelled job is reported with the plain cancellation error, even when the failure came from
  // something else after the token was cancelled.
  if (core::IsCancelled(e) || ctx.Cancelled()) return core::Cancelled();
  return e;
}

// An unset or empty TMPDIR falls back to /tmp.
std::string tempRoot() {
  const char* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The progress message of job j.
Msg progressMsg(const Job& j, vfs::CopyProgress p) { return jobProgressMsg{j.kind, j.id, std::move(p)}; }

}  // namespace

// Counts every source first, pushing progress with running totals, then copies or moves each
// source in order with its counted stats. Any failure or cancel pushes the end message at once and
// returns, so exactly one end message goes out.
void runCopyJob(const Job& j, const core::CancelToken& ctx, JobQueue& q) {
  jobDoneMsg done{.kind = j.kind, .jobID = j.id};
  // Counting: every source's files and bytes, so that progress has totals.
  std::vector<vfs::TransferStats> each;
  vfs::TransferStats total;
  for (const auto& src : j.sourcePaths) {
    if (ctx.Cancelled()) {
      done.err = core::Cancelled();
      q.Push(Msg(std::move(done)));
      return;
    }
    auto st = vfs::CopyStats(src);
    if (!st) {
      done.err = endError(st.error(), ctx);
      q.Push(Msg(std::move(done)));
      return;
    }
    each.push_back(*st);
    total.FilesTotal += st->FilesTotal;
    total.BytesTotal += st->BytesTotal;
    vfs::CopyProgress p;
    p.FilesTotal = total.FilesTotal;
    p.BytesTotal = total.BytesTotal;
    p.CurrentPath = src;
    p.Stage = core::Format("Counting files... %d found", total.FilesTotal);
    q.Push(progressMsg(j, std::move(p)));
  }

  // Transfer: the engine's counts of one source on top of the finished ones.
  int64_t filesBefore = 0, bytesBefore = 0;
  for (size_t i = 0; i < j.sourcePaths.size(); ++i) {
    // The engine reports counts for one source, and the finished sources' totals are added so the
    // bar runs across the whole job. For example, 120 files finished before plus 5 in this source
    // shows 125 of 300.
    auto cb = [&](vfs::CopyProgress e) {
      vfs::CopyProgress p;
      p.FilesDone = filesBefore + e.FilesDone;
      p.FilesTotal = total.FilesTotal;
      p.BytesDone = bytesBefore + e.BytesDone;
      p.BytesTotal = total.BytesTotal;
      p.CurrentPath = std::move(e.CurrentPath);
      p.Stage = "Copying files...";
      q.Push(progressMsg(j, std::move(p)));
    };
    auto res = j.kind == JobKind::Move
                   ? vfs::MovePathWithProgressContext(ctx, j.sourcePaths[i], j.target, j.overwrite, each[i], cb)
                   : vfs::CopyPathWithProgressContext(ctx, j.sourcePaths[i], j.target, j.overwrite, each[i], cb);
    if (!res) {
      done.err = endError(res.error(), ctx);
      q.Push(Msg(std::move(done)));
      return;
    }
    // firstSkipped is set only by the first source that skipped anything.
    if (res->Skipped > 0 && done.skipped == 0) done.firstSkipped = res->FirstSkipped;
    done.skipped += res->Skipped;
    // A made path is reported only when there is a single source.
    if (j.sourcePaths.size() == 1) done.made = res->Path;
    // The counted totals, not the engine's counts, advance the base, so the next source starts
    // from the numbers the totals assume.
    filesBefore += each[i].FilesTotal;
    bytesBefore += each[i].BytesTotal;
  }
  q.Push(Msg(std::move(done)));
}

void runArchiveJob(const Job& j, const core::CancelToken& ctx, JobQueue& q) {
  auto cb = [&](vfs::CopyProgress p) { q.Push(progressMsg(j, std::move(p))); };
  jobDoneMsg done{.kind = j.kind, .jobID = j.id};
  if (auto res = vfs::CreateArchive(ctx, j.sourcePaths, j.target, cb); !res) {
    done.err = endError(res.error(), ctx);
  } else {
    done.skipped = res->Skipped;
    done.firstSkipped = res->FirstSkipped;
  }
  q.Push(Msg(std::move(done)));
}

// Extracts only the first source into the target, so sourcePaths must not be empty.
void runExtractJob(const Job& j, const core::CancelToken& ctx, JobQueue& q) {
  auto cb = [&](vfs::CopyProgress p) { q.Push(progressMsg(j, std::move(p))); };
  jobDoneMsg done{.kind = j.kind, .jobID = j.id};
  auto res = vfs::ExtractArchiveToDir(ctx, j.sourcePaths.front(), j.target, cb);
  if (!res) {
    done.err = endError(res.error(), ctx);
  } else {
    done.skipped = res->Skipped;
    done.firstSkipped = res->FirstSkipped;
  }
  q.Push(Msg(std::move(done)));
}

void runDeleteJob(const Job& j, const core::CancelToken& ctx, JobQueue& q) {
  const std::vector<std::string>& sources = j.sourcePaths;
  const bool permanent = j.kind == JobKind::Delete;
  const std::string action = permanent ? "delete permanently" : "move to trash";
  jobDoneMsg done{.kind = j.kind, .jobID = j.id};
  // A permanent delete counts its entries first, so that a cancelled one can
  // tell how much of it is gone; trashing moves whole sources.
  done.total = static_cast<int64_t>(sources.size());
  if (permanent) {
    done.total = 0;
    for (const auto& path : sources) {
      auto n = vfs::CountEntries(path, ctx);
      // Counting stopped because of a cancel; nothing has been deleted yet, so the job ends here.
      if (!n && ctx.Cancelled()) {
        done.total = -1;  // nothing went yet
        done.err = core::Cancelled();
        q.Push(Msg(std::move(done)));
        return;
      }
      if (!n) {
        done.total = -1;  // the delete itself reports what is wrong
        break;
      }
      done.total += *n;
    }
  }
  int64_t lastEmit = -1;
  auto report = [&](const std::string& path, bool force) {
    int64_t now = core::MonotonicMillis();
    // Reports go out at most every 75 ms, but the first report and the forced report after each
    // source always go out. For example, calls at 0, 40 and 90 ms send reports at 0 and 90.
    if (!force && lastEmit >= 0 && now - lastEmit < 75) return;
    lastEmit = now;
    vfs::CopyProgress p;
    p.FilesDone = done.removed;
    p.FilesTotal = done.total;
    p.TotalsKnown = done.total >= 0;
    p.CurrentPath = path;
    p.Stage = action;
    q.Push(progressMsg(j, std::move(p)));
  };
  for (const auto& path : sources) {
    core::Status st;
    if (ctx.Cancelled()) {
      st = core::Fail(core::Cancelled());
    } else if (permanent) {
      const int64_t before = done.removed;
      // n counts the entries removed from this path so far, added to what earlier sources removed.
      st = vfs::DeletePath(path, ctx, [&](int64_t n) {
        done.removed = before + n;
        report(path, false);
      });
    } else {
      st = vfs::MoveToTrash(path);
      if (st) done.removed++;
    }
    if (!st) {
      // No trash at all is said as it is: the end offers a permanent delete.
      done.err = ctx.Cancelled()                ? core::Cancelled()
                 : vfs::IsNoTrash(st.error()) ? st.error()
                                               : core::Errorf("%s %s: %w", action, path, st.error());
      q.Push(Msg(std::move(done)));
      return;
    }
    report(path, true);
  }
  q.Push(Msg(std::move(done)));
}

void runArchiveOpenJob(const Job& j, const core::CancelToken& ctx, JobQueue& q) {
  // mkdtemp replaces the trailing XXXXXX in dir's own buffer, so afterwards dir names the created
  // directory.
  std::string dir = core::path::Join(tempRoot(), "duet-archive-XXXXXX");
  if (!mkdtemp(dir.data())) {
    q.Push(Msg(jobDoneMsg{.kind = j.kind, .jobID = j.id, .err = core::OsError("mkdtemp", dir, errno)}));
    return;
  }
  auto cb = [&](vfs::CopyProgress p) { q.Push(progressMsg(j, std::move(p))); };
  auto res = vfs::ExtractArchiveToDir(ctx, j.target, dir, cb);
  // A cancel noticed after a successful extraction still discards the directory and reports the
  // cancel.
  if (!res || ctx.Cancelled()) {
    vfs::removeAll(dir, true);
    const core::Error why = endError(res ? core::Cancelled() : res.error(), ctx);
    q.Push(Msg(jobDoneMsg{.kind = j.kind, .jobID = j.id, .err = why}));
    return;
  }
  q.Push(Msg(jobDoneMsg{.kind = j.kind, .jobID = j.id, .made = dir}));
}

}  // namespace ui
