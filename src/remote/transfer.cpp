// Copies between the local file system and hosts, and between two hosts. The
// bytes are streamed with several SFTP requests in flight; nothing is held
// whole in memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/path.h"
#include "remote/client.h"
#include "remote/client_impl.h"

namespace remote {

namespace {

constexpr int64_t kLocalBuf = 1 << 20;

// Reads the local file into the remote handle; errors name the local file.
core::Status uploadContent(detail::Sftp& s, const std::string& handle, int fd, const std::string& localPath,
                           const std::string& remotePath, int64_t sizeHint, const BytesFunc& onBytes) {
  detail::Sftp::Writer w(s, handle, remotePath);
  // Small files are the many: no megabyte to clear for each of them.
  std::string buf(size_t(std::clamp<int64_t>(sizeHint + 1, 4096, kLocalBuf)), '\0');
  uint64_t off = 0;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      (void)w.Finish();
      return core::Fail(core::OsError("read", localPath, err));
    }
    if (n == 0) break;
    if (auto st = w.Write(off, std::string_view(buf.data(), size_t(n))); !st) return st;
    off += uint64_t(n);
    if (onBytes) {
      if (auto st = onBytes(int64_t(off)); !st) {
        (void)w.Finish();
        return st;
      }
    }
  }
  return w.Finish();
}

core::Status pwriteAll(int fd, const std::string& path, uint64_t off, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), off_t(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::OsError("write", path, errno));
    }
    data.remove_prefix(size_t(n));
    off += uint64_t(n);
  }
  return {};
}

// Local tree walk in lexical order, not following symbolic links: the visitor
// sees each path with its lstat, or the error met there.
core::Status walkLocal(const std::string& path,
                       const std::function<core::Status(const std::string&, const struct stat*,
                                                        const core::Error*)>& visit) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    core::Error e = core::OsError("lstat", path, errno);
    return visit(path, nullptr, &e);
  }
  if (auto r = visit(path, &st, nullptr); !r) return r;
  if (!S_ISDIR(st.st_mode)) return {};
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    core::Error e = core::OsError("open", path, errno);
    return visit(path, &st, &e);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* de = ::readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) {
    core::Error e = core::OsError("readdirent", path, err);
    return visit(path, &st, &e);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (auto r = walkLocal(core::localpath::Join(path, n), visit); !r) return r;
  return {};
}

std::string relTarget(const std::string& root, const std::string& path, const std::string& dstRoot) {
  auto rel = core::path::Rel(root, path);
  return core::path::Join(dstRoot, rel ? *rel : core::path::Base(path));
}

// FIFOs, sockets and devices: opening one may block for ever, and they have
// no content to copy.
bool isSpecial(uint32_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

core::Error notRegular(const std::string& path) { return core::Errorf("open %s: not a regular file", path); }

void logSpecial(const std::string& path) { core::Log("[SKIP] not a regular file: %q", path); }

// A remote entry of a tree, as the listing describes it: whether to copy it.
// Links are followed once to see what they point at; the copy itself reports
// a link to a directory or a dangling link.
bool remoteEntryIsSpecial(SSHClient& c, const std::string& path, const FileInfo& fi) {
  if (fi.IsRegular()) return false;
  if (fi.IsLink()) {
    auto st = c.Stat(path);
    return st && isSpecial(st->Mode);
  }
  return true;
}

// A remote file cut short must not pass for a copy. When the connection is
// what failed, the server is out of reach and the partial file stays.
void removePartial(detail::Sftp& s, const std::string& remotePath) {
  if (s.Remove(remotePath)) core::Log("[JOB] removed partial upload: %s", remotePath);
}

core::Status downloadFile(detail::Sftp& s, const std::string& remotePath, const std::string& localPath,
                          int64_t sizeHint = -1, const BytesFunc& onBytes = {});
core::Status copyBetween(const SSHClientPtr& src, const SSHClientPtr& dst, const std::string& srcPath,
                         const std::string& dstPath, const BytesFunc& onBytes = {});

// The files of a tree go over several at a time: each file costs a few round
// trips of its own (open, the last write, close), which one after another
// would make a tree of small files crawl on a long link. The walk stays on
// the caller's thread and makes each directory before handing out the files
// inside it; the queue is bounded, so a huge tree is never held whole.
class FilePool {
 public:
  FilePool(const core::CancelToken& ctx, const TransferProgressFunc& cb, TransferResult& res)
      : ctx_(ctx), cb_(cb), res_(res) {}
  ~FilePool() { (void)Wait(); }
  FilePool(const FilePool&) = delete;
  FilePool& operator=(const FilePool&) = delete;

  // Queues one file (shown to the callback as cbPath); an error once a copy
  // failed or the job was cancelled, so that the walk stops.
  core::Status Add(std::string cbPath, std::function<core::Status()> copy) {
    std::unique_lock lk(mu_);
    space_.wait(lk, [&] { return err_ || q_.size() < kQueued; });
    if (err_) return core::Fail(*err_);
    q_.push_back({std::move(cbPath), std::move(copy)});
    if (threads_.size() < kParallelFiles && threads_.size() < q_.size() + busy_)
      threads_.emplace_back([this] { work(); });
    work_.notify_one();
    return {};
  }
  // For each file's transfer: a big file stops where it is once the job is
  // cancelled, rather than at its end.
  BytesFunc StopWhenCancelled() const {
    return [&ctx = ctx_](int64_t) -> core::Status {
      if (ctx.Cancelled()) return core::Fail(core::Cancelled());
      return {};
    };
  }
  // Waits for the files queued; the first failure, if any.
  core::Status Wait() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (err_) return core::Fail(*err_);
    return {};
  }

 private:
  static constexpr size_t kParallelFiles = 4, kQueued = 64;

  void work() {
    std::unique_lock lk(mu_);
    while (true) {
      work_.wait(lk, [&] { return closed_ || !q_.empty(); });
      if (q_.empty()) return;
      auto job = std::move(q_.front());
      q_.pop_front();
      space_.notify_one();
      if (err_) continue;  // drained after a failure
      if (ctx_.Cancelled()) {
        fail(core::Cancelled());
        continue;
      }
      ++busy_;
      lk.unlock();
      core::Status st = job.second();
      lk.lock();
      --busy_;
      if (!st) {
        fail(st.error());
        continue;
      }
      int n = ++res_.Files;
      if (cb_) cb_(job.first, n);  // under the lock: counts reach the callback in order
    }
  }
  void fail(const core::Error& e) {
    if (!err_) err_ = std::make_unique<core::Error>(e);
    space_.notify_all();
  }

  const core::CancelToken& ctx_;
  const TransferProgressFunc& cb_;
  TransferResult& res_;
  std::mutex mu_;
  std::condition_variable work_, space_;
  std::deque<std::pair<std::string, std::function<core::Status()>>> q_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0;
  bool closed_ = false;
  std::unique_ptr<core::Error> err_;
};

// makeParent: the remote directory may be missing (a tree's walk has made it).
core::Status uploadFile(SSHClient& c, detail::Sftp& s, const std::string& localPath, const std::string& remotePath,
                        bool makeParent, const BytesFunc& onBytes = {}) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  core::UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return core::Fail(core::Errorf("open local: %w", core::OsError("open", localPath, errno)));
  struct stat lst {};
  if (fstat(fd.Get(), &lst) == 0 && isSpecial(lst.st_mode))
    return core::Fail(core::Errorf("open local: %w", notRegular(localPath)));
  fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  if (makeParent) {
    if (auto st = c.MkdirAll(core::slashpath::Dir(remotePath)); !st)
      return core::Fail(core::Errorf("mkdir remote: %w", st.error()));
  }
  auto h = s.Open(remotePath, detail::kOpenRead | detail::kOpenWrite | detail::kOpenCreate | detail::kOpenTrunc);
  if (!h) return core::Fail(core::Errorf("create remote: %w", h.error()));
  auto st = uploadContent(s, *h, fd.Get(), localPath, remotePath, lst.st_size, onBytes);
  (void)s.CloseHandle(*h);
  if (!st) {
    removePartial(s, remotePath);
    return core::Fail(core::Errorf("copy to remote: %w", st.error()));
  }
  return {};
}

}  // namespace

core::Status SSHClient::CopyFileToRemote(const std::string& localPath, const std::string& remotePath,
                                         const BytesFunc& onBytes) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  return uploadFile(*this, *s, localPath, remotePath, true, onBytes);
}

core::Status SSHClient::CopyFileFromRemote(const std::string& remotePath, const std::string& localPath,
                                           const BytesFunc& onBytes) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  // Opening a FIFO would stall the server until the connection is given up.
  auto st = s->Stat(remotePath);
  if (st && isSpecial(st->Mode)) return core::Fail(core::Errorf("open remote: %w", notRegular(remotePath)));
  return downloadFile(*s, remotePath, localPath, st ? st->Size : -1, onBytes);
}

namespace {

core::Status downloadFile(detail::Sftp& s, const std::string& remotePath, const std::string& localPath,
                          int64_t sizeHint, const BytesFunc& onBytes) {
  auto h = s.Open(remotePath, detail::kOpenRead);
  if (!h) return core::Fail(core::Errorf("open remote: %w", h.error()));
  struct Closer {
    detail::Sftp& s;
    const std::string& h;
    ~Closer() { (void)s.CloseHandle(h); }
  } closer{s, *h};
  if (auto st = core::MkdirAll(core::localpath::Dir(localPath), 0755); !st)
    return core::Fail(core::Errorf("mkdir local: %w", st.error()));
  core::UniqueFd fd(::open(localPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.Valid()) return core::Fail(core::Errorf("create local: %w", core::OsError("open", localPath, errno)));
  int64_t got = 0;
  auto st = s.ReadAll(
      *h,
      [&](uint64_t off, std::string_view data) -> core::Status {
        if (auto w = pwriteAll(fd.Get(), localPath, off, data); !w) return w;
        got += int64_t(data.size());
        return onBytes ? onBytes(got) : core::Status();
      },
      sizeHint);
  if (!st) {
    fd.Reset();
    // A file cut short must not pass for a copy.
    if (::unlink(localPath.c_str()) == 0) core::Log("[JOB] removed partial download: %s", localPath);
    return core::Fail(core::Errorf("copy from remote: %w", st.error()));
  }
  return {};
}

}  // namespace

core::Status CopyFileBetweenRemotes(const SSHClientPtr& src, const SSHClientPtr& dst, const std::string& srcPath,
                                    const std::string& dstPath, const BytesFunc& onBytes) {
  auto s = src ? src->impl().sftp() : nullptr;
  if (!s) return core::Fail("source client not connected");
  if (!dst || !dst->impl().sftp()) return core::Fail("destination client not connected");
  if (auto st = s->Stat(srcPath); st && isSpecial(st->Mode))
    return core::Fail(core::Errorf("open remote source %s: %w", srcPath, notRegular(srcPath)));
  return copyBetween(src, dst, srcPath, dstPath, onBytes);
}

namespace {

core::Status copyBetween(const SSHClientPtr& src, const SSHClientPtr& dst, const std::string& srcPath,
                         const std::string& dstPath, const BytesFunc& onBytes) {
  auto s = src ? src->impl().sftp() : nullptr;
  if (!s) return core::Fail("source client not connected");
  auto d = dst ? dst->impl().sftp() : nullptr;
  if (!d) return core::Fail("destination client not connected");
  auto in = s->Open(srcPath, detail::kOpenRead);
  if (!in) return core::Fail(core::Errorf("open remote source %s: %w", srcPath, in.error()));
  struct Closer {
    detail::Sftp& s;
    const std::string& h;
    ~Closer() { (void)s.CloseHandle(h); }
  } closeIn{*s, *in};
  std::string parent = core::slashpath::Dir(dstPath);
  if (auto st = dst->MkdirAll(parent); !st)
    return core::Fail(core::Errorf("mkdir remote dest %s: %w", parent, st.error()));
  auto out = d->Open(dstPath, detail::kOpenRead | detail::kOpenWrite | detail::kOpenCreate | detail::kOpenTrunc);
  if (!out) return core::Fail(core::Errorf("create remote dest %s: %w", dstPath, out.error()));
  core::Status st;
  {
    detail::Sftp::Writer w(*d, *out, dstPath);
    int64_t got = 0;
    st = s->ReadAll(*in, [&](uint64_t off, std::string_view data) -> core::Status {
      if (auto wr = w.Write(off, data); !wr) return wr;
      got += int64_t(data.size());
      return onBytes ? onBytes(got) : core::Status();
    });
    auto fin = w.Finish();
    if (st && !fin) st = fin;
  }
  (void)d->CloseHandle(*out);
  if (!st) {
    removePartial(*d, dstPath);
    return core::Fail(core::Errorf("copy remote to remote %s → %s: %w", srcPath, dstPath, st.error()));
  }
  return {};
}

}  // namespace

core::Result<TransferResult> SSHClient::CopyDirToRemoteProgress(const core::CancelToken& ctx,
                                                                 const std::string& localDir,
                                                                 const std::string& remoteDir,
                                                                 const TransferProgressFunc& cb) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  TransferResult res;
  FilePool pool(ctx, cb, res);
  auto st = walkLocal(localDir, [&](const std::string& v, const struct stat* st, const core::Error* err) -> core::Status {
    if (err) return core::Fail(*err);
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    std::string target = relTarget(localDir, v, remoteDir);
    if (S_ISDIR(st->st_mode)) return MkdirAll(target);
    struct stat to;
    if (isSpecial(st->st_mode) || (S_ISLNK(st->st_mode) && ::stat(v.c_str(), &to) == 0 && isSpecial(to.st_mode))) {
      logSpecial(v);
      res.SkippedSpecial++;
      return {};
    }
    return pool.Add(target, [this, s, v, target, stop = pool.StopWhenCancelled()] {
      return uploadFile(*this, *s, v, target, false, stop);
    });
  });
  if (auto done = pool.Wait(); st && !done) st = done;
  if (!st) return core::Fail(st.error());
  return res;
}

core::Result<TransferResult> SSHClient::CopyDirFromRemoteProgress(const core::CancelToken& ctx,
                                                                   const std::string& remoteDir,
                                                                   const std::string& localDir,
                                                                   const TransferProgressFunc& cb) {
  auto s = impl_->sftp();
  if (!s) return core::Fail(core::NotConnected());
  TransferResult res;
  FilePool pool(ctx, cb, res);
  detail::WalkCounts counts{.skipLoops = true};
  auto st = detail::WalkTree(*this, remoteDir, [&](const std::string& v, const FileInfo* fi, const core::Error* err) -> core::Status {
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    if (err) return core::Fail(*err);
    std::string target = relTarget(remoteDir, v, localDir);
    if (!core::path::IsWithin(localDir, target)) {  // cannot happen with checked names; never write outside
      core::Log("[SKIP] remote name leads outside the target: %q", v);
      res.SkippedNames++;
      return {};
    }
    if (fi->IsDir()) return core::MkdirAll(target, 0755);
    if (remoteEntryIsSpecial(*this, v, *fi)) {
      logSpecial(v);
      res.SkippedSpecial++;
      return {};
    }
    const int64_t size = fi->IsRegular() ? fi->Size : -1;
    return pool.Add(target, [s, v, target, size, stop = pool.StopWhenCancelled()] {
      return downloadFile(*s, v, target, size, stop);
    });
  }, nullptr, &counts);
  if (auto done = pool.Wait(); st && !done) st = done;
  if (!st) return core::Fail(st.error());
  res.SkippedNames += counts.rejectedNames;
  res.SkippedLoops += counts.loops;
  return res;
}

core::Result<TransferResult> CopyDirBetweenRemotesProgress(const core::CancelToken& ctx, const SSHClientPtr& src,
                                                           const SSHClientPtr& dst, const std::string& srcDir,
                                                           const std::string& dstDir, const TransferProgressFunc& cb) {
  if (!src || !src->impl().sftp()) return core::Fail("source client not connected");
  if (!dst || !dst->impl().sftp()) return core::Fail("destination client not connected");
  TransferResult res;
  FilePool pool(ctx, cb, res);
  detail::WalkCounts counts{.skipLoops = true};
  auto st = detail::WalkTree(*src, srcDir, [&](const std::string& v, const FileInfo* fi, const core::Error* err) -> core::Status {
    if (err) return core::Fail(*err);
    if (ctx.Cancelled()) return core::Fail(core::Cancelled());
    std::string target = relTarget(srcDir, v, dstDir);
    if (fi->IsDir()) return dst->MkdirAll(target);
    if (remoteEntryIsSpecial(*src, v, *fi)) {
      logSpecial(v);
      res.SkippedSpecial++;
      return {};
    }
    return pool.Add(v, [src, dst, v, target, stop = pool.StopWhenCancelled()] {
      return copyBetween(src, dst, v, target, stop);
    });
  }, nullptr, &counts);
  if (auto done = pool.Wait(); st && !done) st = done;
  if (!st) return core::Fail(st.error());
  res.SkippedNames += counts.rejectedNames;
  res.SkippedLoops += counts.loops;
  return res;
}

}  // namespace remote
