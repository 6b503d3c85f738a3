// Copies and moves with a remote end: local to remote, remote to local, and
// between hosts (the server's own mv and cp when both ends are one machine).
// The job keeps the copy job's contract: progress messages and exactly one
// jobDoneMsg in the transfer lane's queue.
#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "fs/copy.h"
#include "fs/ops.h"
#include "remote/remote.h"
#include "ui/model.h"

namespace ui {

namespace {

// Everything one run needs: the job's id, kind, sources and target directory, which ends are
// remote, and a client for each remote end.
struct RemoteCopySpec {
  int id = 0;
  JobKind kind = JobKind::Copy;
  std::vector<std::string> sources;
  std::string targetDir;
  bool srcRemote = false, dstRemote = false;
  remote::SSHClientPtr src, dst;
};

// How a source was handled when both ends are one host: by the server's mv, by its cp, or by
// neither. Move means the source is already gone and is not removed again.
enum class ServerSide { None, Move, Copy };

const char* serverSideText(ServerSide s) {
  return s == ServerSide::Move ? "mv" : s == ServerSide::Copy ? "cp" : "none";
}

// Runs one job on the worker thread in two phases: count() totals the files and bytes of every
// source, then transfer() sends each source in order. Every way out pushes exactly one jobDoneMsg,
// either through fail() at the first error or as Run's own message at the end.
class RemoteCopyRun {
 public:
  RemoteCopyRun(const RemoteCopySpec& s, const core::CancelToken& ctx, JobQueue& q) : s_(s), ctx_(ctx), q_(q) {}

  void Run() {
    core::Log("[JOB] remoteCopy task started: job=%d kind=%d sources=%d srcRemote=%v dstRemote=%v", s_.id, s_.kind,
              s_.sources.size(), s_.srcRemote, s_.dstRemote);
    // count() has already pushed the failure's end message.
    if (!count()) return;
    core::Log("[JOB] remoteCopy — Phase2 start: job=%d totalFiles=%d", s_.id, total_);
    for (size_t i = 0; i < s_.sources.size(); ++i)
      if (!transfer(i)) return;
    // Only the first source names the made item. For example, targetDir "/srv/x" with first source
    // "/home/a/docs" gives "/srv/x/docs"; with no sources the name is empty.
    const std::string target = s_.sources.empty() ? "" : core::path::Join(s_.targetDir, core::path::Base(s_.sources[0]));
    core::Log("[DONE] remoteCopy — job=%d completed: kind=%d files=%d bytes=%d firstItem=%s", s_.id, s_.kind, done_,
              bytes_, target);
    q_.Push(jobDoneMsg{
        .kind = s_.kind, .jobID = s_.id, .made = target, .skipped = skipped_, .firstSkipped = firstSkipped_});
  }

 private:
  // The totals always come from Phase 1; only the done counts, path and stage vary per call. Push
  // may block while the queue is full.
  void progress(int64_t done, int64_t bytes, const std::string& path, const std::string& stage) {
    vfs::CopyProgress p;
    p.FilesDone = done;
    p.FilesTotal = total_;
    p.BytesDone = bytes;
    p.BytesTotal = bytesTotal_;
    p.CurrentPath = path;
    p.Stage = stage;
    q_.Push(jobProgressMsg{s_.kind, s_.id, p});
  }
  void fail(const core::Error& e) { q_.Push(jobDoneMsg{.kind = s_.kind, .jobID = s_.id, .err = e}); }

  // Phase 1: how many files and bytes each source holds.
  bool count() {
    const bool bothRemote = s_.srcRemote && s_.dstRemote;
    for (const auto& src : s_.sources) {
      if (ctx_.Cancelled()) {
        fail(core::Cancelled());
        return false;
      }
      // On one machine a directory copied below itself would grow as it is
      // copied, whichever way the bytes go, and an entry moved onto itself
      // would be removed: refused before anything is written.
      if (bothRemote) {
        if (auto st = remote::CheckCopyTarget(*s_.src, *s_.dst, src, s_.targetDir); !st) {
          core::Log("[ERROR] remoteCopy — refused: job=%d source=%s err=%v", s_.id, src, st.error());
          fail(st.error());
          return false;
        }
      }
      // Per-source totals are kept in counts_ and sizes_, so transfer() can add a finished
      // source's share without counting again.
      int64_t n = 0, bytes = 0;
      if (s_.srcRemote) {
        auto info = s_.src->Lstat(src);
        if (!info) {
          core::Log("[JOB] remoteCopy — Phase1 Lstat failed: job=%d path=%s err=%v", s_.id, src, info.error());
          fail(info.error());
          return false;
        }
        if (info->IsDir()) {
          auto st = s_.src->walk(
              src,
              [&](const std::string&, const remote::FileInfo* fi, const core::Error* err) -> core::Status {
                // A walk error or a cancel stops the walk and becomes the job's error.
                if (err) return core::Fail(*err);
                if (ctx_.Cancelled()) return core::Fail(core::Cancelled());
                // Every entry that is not a directory counts as a file, but only regular files add
                // bytes, so a symlink raises the file count with zero bytes.
                if (fi && !fi->IsDir()) {
                  ++n;
                  if (fi->IsRegular()) bytes += fi->Size;
                }
                return {};
              },
              &*info);
          if (!st) {
            fail(st.error());
            return false;
          }
        } else {
          // A single remote entry that is not a directory counts as one file of its own size.
          n = 1;
          bytes = info->Size;
        }
      } else {
        auto st = vfs::CopyStats(src);
        if (!st) {
          fail(st.error());
          return false;
        }
        n = st->FilesTotal;
        bytes = st->BytesTotal;
        // A link to a file is sent as that file.
        struct stat sb {};
        if (::stat(src.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) bytes = sb.st_size;
      }
      counts_.push_back(n);
      sizes_.push_back(bytes);
      total_ += n;
      bytesTotal_ += bytes;
      // Counting progress carries the running total with done counts of 0; for example, sources of
      // 3 and 5 files show "3 found" and then "8 found".
      progress(0, 0, src, core::Format("Counting files... %d found", total_));
    }
    return true;
  }

  // One file's bytes as they go: the bar moves, and Cancel stops the file
  // where it is (its partial target is removed).
  remote::BytesFunc fileBytes(const std::string& src) {
    // n is this file's bytes so far, added to the bytes of the finished sources. last starts at
    // the clock's epoch, so the first call always reports; after that a report goes out only once
    // kBytesPace has passed. The Fail returned on cancel is what stops the file.
    return [this, src, last = std::chrono::steady_clock::time_point{}](int64_t n) mutable -> core::Status {
      if (ctx_.Cancelled()) return core::Fail(core::Cancelled());
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= kBytesPace) {
        last = now;
        progress(done_, bytes_ + n, src, "Transferring files...");
      }
      return {};
    };
  }

  // A tree's files and bytes come from the threads that send its files: each
  // kind one call at a time, the two together under treeMu_.
  remote::TransferProgressFunc perFile() {
    // n is the tree's file count so far. It is stored rather than added, so a report shows the
    // finished sources plus this tree's progress.
    return [this](const std::string& path, int n) {
      std::lock_guard lk(treeMu_);
      treeFiles_ = n;
      treePath_ = path;
      progress(done_ + treeFiles_, bytes_ + treeBytes_, path, "Copying files...");
    };
  }
  // Paced like fileBytes. It keeps the tree's byte count for perFile's reports and reports under
  // the last path perFile saw. It returns success on every call, so cancel is left to the ctx_
  // passed alongside it.
  remote::BytesFunc treeBytes() {
    return [this, last = std::chrono::steady_clock::time_point{}](int64_t n) mutable -> core::Status {
      std::lock_guard lk(treeMu_);
      treeBytes_ = n;
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= kBytesPace) {
        last = now;
        progress(done_ + treeFiles_, bytes_ + treeBytes_, treePath_, "Copying files...");
      }
      return {};
    };
  }
  // Called before each source, so that a new tree's counts do not start from the previous tree's.
  void startTree(const std::string& src) {
    std::lock_guard lk(treeMu_);
    treeFiles_ = 0;
    treeBytes_ = 0;
    treePath_ = src;
  }

  // The first skipped name is the one the transfer gives, or the source itself when the transfer
  // gives none; later sources never replace it.
  void noteSkips(const remote::TransferResult& r, const std::string& src) {
    skipped_ += r.Skipped();
    if (r.Skipped() > 0 && firstSkipped_.empty()) firstSkipped_ = r.FirstSkipped.empty() ? src : r.FirstSkipped;
  }

  // Phase 2 for source i; false when the job ended.
  bool transfer(size_t i) {
    const std::string& src = s_.sources[i];
    if (ctx_.Cancelled()) {
      fail(core::Cancelled());
      return false;
    }
    const std::string target = core::path::Join(s_.targetDir, core::path::Base(src));
    core::Log("[JOB] remoteCopy — Phase2 source[%d]: job=%d path=%s target=%s doneFiles=%d totalFiles=%d", i, s_.id,
              src, target, done_, total_);
    core::Log("[JOB] remoteCopy — starting: job=%d source=%s target=%s", s_.id, src, target);
    progress(done_, bytes_, src, "Transferring files...");
    ServerSide side = ServerSide::None;
    startTree(src);
    core::Status st = move(src, target, side);
    if (!st) {
      core::Log("[ERROR] remoteCopy — transfer failed: job=%d source=%s target=%s err=%v", s_.id, src, target,
                st.error());
      fail(st.error());
      return false;
    }
    // A move done as copy then delete removes the source only after the copy has succeeded. After
    // a server-side mv the source is already gone.
    if (s_.kind == JobKind::Move && side != ServerSide::Move) {
      core::Log("[JOB] remoteCopy — move, removing source: job=%d source=%s", s_.id, src);
      core::Status rm = s_.srcRemote ? s_.src->RemoveRecursive(src) : vfs::DeletePath(src);
      if (!rm) {
        core::Log(s_.srcRemote ? "[ERROR] remoteCopy — remove remote source failed: job=%d source=%s err=%v"
                               : "[ERROR] remoteCopy — remove local source failed: job=%d source=%s err=%v",
                  s_.id, src, rm.error());
        fail(rm.error());
        return false;
      }
    }
    core::Log("[JOB] remoteCopy — source done: job=%d path=%s err=%v doneFiles=%d totalFiles=%d serverSide=%v", s_.id,
              src, "<nil>", done_, total_, serverSideText(side));
    // These are the Phase 1 counts, not what the transfer reported, so after the last source the
    // bar shows exactly the totals even when files were skipped.
    done_ += counts_[i];
    bytes_ += sizes_[i];
    progress(done_, bytes_, src, "Transferring files...");
    return true;
  }

  // Chooses the route by which ends are remote. A local source is uploaded, and a remote source
  // with a local target is downloaded. With both ends remote, it tries the server's own mv or cp
  // on one host and otherwise streams through this machine. side records a server-side success.
  core::Status move(const std::string& src, const std::string& target, ServerSide& side) {
    if (!s_.srcRemote) {
      core::Log("[JOB] remoteCopy — direction: Local→Remote job=%d", s_.id);
      struct stat sb {};
      // The local source is stat'ed following links, so a link to a directory is sent as a
      // directory tree.
      if (::stat(src.c_str(), &sb) != 0) return core::Fail(core::OsError("stat", src, errno));
      if (S_ISDIR(sb.st_mode)) {
        core::Log("[JOB] remoteCopy — local→remote dir: job=%d source=%s target=%s", s_.id, src, target);
        auto r = s_.dst->CopyDirToRemoteProgress(ctx_, src, target, perFile(), treeBytes());
        if (!r) return core::Fail(r.error());
        noteSkips(*r, src);
        return {};
      }
      core::Log("[JOB] remoteCopy — local→remote file: job=%d source=%s target=%s size=%d", s_.id, src, target,
                int64_t(sb.st_size));
      return s_.dst->CopyFileToRemote(src, target, fileBytes(src));
    }
    if (!s_.dstRemote) {
      core::Log("[JOB] remoteCopy — direction: Remote→Local job=%d", s_.id);
      auto info = s_.src->Lstat(src);
      if (!info) return core::Fail(info.error());
      if (info->IsDir()) {
        core::Log("[JOB] remoteCopy — remote→local dir: job=%d source=%s target=%s", s_.id, src, target);
        auto r = s_.src->CopyDirFromRemoteProgress(ctx_, src, target, perFile(), treeBytes());
        if (!r) return core::Fail(r.error());
        noteSkips(*r, src);
        return {};
      }
      core::Log("[JOB] remoteCopy — remote→local file: job=%d source=%s target=%s size=%d", s_.id, src, target,
                info->Size);
      return s_.src->CopyFileFromRemote(src, target, fileBytes(src));
    }
    const bool same = s_.src->SameHostAs(s_.dst);
    core::Log("[JOB] remoteCopy — direction: Remote→Remote job=%d sameHost=%v", s_.id, same);
    auto info = s_.src->Lstat(src);
    if (!info) return core::Fail(info.error());
    const bool dir = info->IsDir();
    if (same) {
      if (s_.kind == JobKind::Move) {
        core::Log("[JOB] remoteCopy — same-host move: job=%d src=%s dst=%s", s_.id, src, target);
        // A failed mv is not an error: the job falls through to cp and then to streaming.
        auto st = s_.src->Exec(remote::MoveCommand(src, target));
        if (st) {
          side = ServerSide::Move;
          return {};
        }
        core::Log("[JOB] remoteCopy — same-host mv failed, falling back: %v", st.error());
      }
      core::Log("[JOB] remoteCopy — same-host copy: job=%d src=%s dst=%s", s_.id, src, target);
      // A server-side cp has no byte counts, so its reports carry 0 bytes.
      progress(done_, 0, src, "Running remote command...");
      // done_ is raised once per output line for the bar and then restored. For example, done_ of
      // 10 with 4 lines shows 11 through 14 and then returns to 10, so transfer() adds the
      // source's counted files only once.
      const int64_t before = done_;
      auto st = s_.src->ExecWithProgress(remote::CopyCommand(src, target, dir), [&](const std::string& line) {
        ++done_;
        core::Log("[JOB] remoteCopy — same-host progress: job=%d doneFiles=%d line=%s", s_.id, done_, line);
        progress(done_, 0, line, "Copying files...");
      });
      // cp prints nothing unless asked, so its lines only move the bar while it
      // runs; the source's own count is added once it is done, as for the others.
      done_ = before;
      if (st) {
        side = ServerSide::Copy;
        return {};
      }
      core::Log("[JOB] remoteCopy — same-host cp failed, falling back: %v", st.error());
    }
    core::Log("[JOB] remoteCopy — streaming through local: job=%d src=%s dst=%s", s_.id, src, target);
    if (dir) {
      // Streaming moves the bytes through this machine between the two clients, with the same
      // progress callbacks as a tree that has one remote end.
      auto r = remote::CopyDirBetweenRemotesProgress(ctx_, s_.src, s_.dst, src, target, perFile(), treeBytes());
      if (!r) return core::Fail(r.error());
      noteSkips(*r, src);
      return {};
    }
    return remote::CopyFileBetweenRemotes(s_.src, s_.dst, src, target, fileBytes(src));
  }

  // This is a reference, so the spec must outlive the run; the job body in startRemoteCopyJob
  // keeps its local copy alive until Run returns.
  const RemoteCopySpec& s_;
  core::CancelToken ctx_;
  JobQueue& q_;
  // Indexed like s_.sources, filled by count() and read by transfer().
  std::vector<int64_t> counts_, sizes_;
  // A file's byte progress goes out at most this often: the queue is bounded
  // and its sender waits when it is full.
  static constexpr std::chrono::milliseconds kBytesPace{50};
  int64_t total_ = 0, done_ = 0, bytes_ = 0;
  int64_t bytesTotal_ = 0;
  // Guards treeFiles_, treeBytes_ and treePath_, which the sending threads write through perFile
  // and treeBytes.
  std::mutex treeMu_;
  int64_t treeFiles_ = 0, treeBytes_ = 0;
  std::string treePath_;
  int64_t skipped_ = 0;
  std::string firstSkipped_;
};

}  // namespace

// Checks that each remote end has a client, then starts a transfer job whose body runs
// RemoteCopyRun. When a client is missing, it only sets the status line and returns an empty
// command.
Cmd Model::startRemoteCopyJob(const PendingOperation& op) {
  RemoteCopySpec ends;
  ends.srcRemote = op.srcRemote;
  ends.dstRemote = op.dstRemote;
  ends.src = op.srcClient;
  ends.dst = op.dstClient;
  if ((ends.srcRemote && !ends.src) || (ends.dstRemote && !ends.dst)) {
    status = core::Format("%s failed: %v", jobWords(jobKindOf(op.kind)).what, core::NotConnected());
    return Cmd();
  }
  if (ssh) ssh->jobClients = {ends.src, ends.dst};
  core::Log("[JOB] startRemoteCopyJob: sources=%d targetDir=%s srcRemote=%v dstRemote=%v stats={files=%d bytes=%d}",
            op.sourcePaths.size(), op.targetDir, op.srcRemote, op.dstRemote, op.stats.FilesTotal,
            op.stats.BytesTotal);
  return startJob(newTransferJob(jobKindOf(op.kind), op.sourcePaths, op.targetDir, op.stats),
                  [ends = std::move(ends)](const Job& j, const core::CancelToken& ctx, JobQueue& q) {
                    // The captured ends are copied for each run and completed from the Job record,
                    // so the body uses the job's own id, kind, sources and target.
                    RemoteCopySpec run = ends;
                    run.id = j.id;
                    run.kind = j.kind;
                    run.sources = j.sourcePaths;
                    run.targetDir = j.target;
                    RemoteCopyRun(run, ctx, q).Run();
                  });
}

}  // namespace ui
